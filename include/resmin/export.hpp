// The mark of the library's public symbols: everything else in a shared build stays hidden.
#pragma once

#ifndef RESMIN_API
#if defined(_WIN32)
#define RESMIN_API
#else
#define RESMIN_API __attribute__((visibility("default")))
#endif
#endif
