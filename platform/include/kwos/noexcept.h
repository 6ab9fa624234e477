/*
 * kwos/noexcept.h - KWOS_NOEXCEPT, the no-throw marking of every
 * libkwos service call: the calls never throw, so C++ callers and the
 * definitions see them as noexcept; C sees nothing.  C99 and C++.
 */
#ifndef KWOS_NOEXCEPT_H
#define KWOS_NOEXCEPT_H

#ifdef __cplusplus
#define KWOS_NOEXCEPT noexcept
#else
#define KWOS_NOEXCEPT
#endif

#endif /* KWOS_NOEXCEPT_H */
