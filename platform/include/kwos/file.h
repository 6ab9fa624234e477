/*
 * kwos/file.h - the environment, the process id, and files made the safe way
 * for a predictable name in a shared folder.
 *
 * Results are 0 or an errno value unless said otherwise.  A file handle is a
 * small non-negative number, valid until kwos_file_close.
 *
 * C99 and C++.
 */
#ifndef KWOS_FILE_H
#define KWOS_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of the environment variable `name`, or NULL when it is not set.
 * The text stays valid until the environment is changed. */
const char *kwos_env_get(const char *name) KWOS_NOEXCEPT;

/* The id of this process. */
uint32_t kwos_process_id(void) KWOS_NOEXCEPT;

/* The current directory, as an absolute path, into `path` (`size` bytes, the
 * terminating zero included); ERANGE when it does not fit. */
int32_t kwos_current_directory(char *path, size_t size) KWOS_NOEXCEPT;

/* Creates `path` anew for writing, with permissions 0600, and gives its
 * handle.  A leftover regular file of this user's with a single link under
 * the name is removed first; anything else there refuses the call and is
 * left alone: a symbolic link (ELOOP), a file of another user, one with a
 * second hard link or anything but a regular file (EPERM).  The file is then
 * made with O_EXCL and O_NOFOLLOW, so nothing that appeared under the name
 * meanwhile is ever written through (EEXIST, ELOOP). */
int32_t kwos_file_create_new(const char *path, int32_t *handle) KWOS_NOEXCEPT;

/* Writes all `size` bytes (an interrupted write goes on). */
int32_t kwos_file_write(int32_t handle, const uint8_t *bytes, uint32_t size) KWOS_NOEXCEPT;

/* Closes the file; a failure to complete the writing is reported here. */
int32_t kwos_file_close(int32_t handle) KWOS_NOEXCEPT;

/* Removes the name `path` (ENOENT: there is none). */
int32_t kwos_file_delete(const char *path) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_FILE_H */
