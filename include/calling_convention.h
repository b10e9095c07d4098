/*
 * calling_convention.h - the calling convention of the system's C
 * interfaces (the two exports and the operations of the two device
 * libraries): WINAPI (__stdcall) on 32-bit Windows, the C convention
 * elsewhere. One definition, included by ravelink.h, h7720_api.h and
 * hhlink_api.h.
 */
#ifndef RAVELINK_CALLING_CONVENTION_H_
#define RAVELINK_CALLING_CONVENTION_H_

#if defined(_WIN32)
#define RAVELINK_CALL __stdcall
#else
#define RAVELINK_CALL
#endif

#endif /* RAVELINK_CALLING_CONVENTION_H_ */
