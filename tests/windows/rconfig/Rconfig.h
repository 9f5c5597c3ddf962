/* R's configuration header as R for 64-bit Windows ships it: the Linux
 * one beside R's headers here names what Windows lacks (alloca.h,
 * visibility attributes). */
#ifndef R_RCONFIG_H
#define R_RCONFIG_H

#ifndef R_CONFIG_H

#define HAVE_F77_UNDERSCORE 1
#define IEEE_754 1
#define R_INLINE inline
#define SUPPORT_UTF8 1
#define SUPPORT_MBCS 1
#define ENABLE_NLS 1
#ifdef USE_FC_LEN_T
#define FC_LEN_T size_t
#endif
#define SIZEOF_SIZE_T 8
#define HAVE_UINTPTR_T 1

#endif

#endif
