/*
 * ravelink.h - the public interface of Ravelink.dll (32-bit Windows) and
 * libravelink.so (Linux): two calls that move one period's meter-reading
 * work between a billing host's dBase table and the handheld reading
 * terminal. Plain C; a C++ host includes it as it is.
 *
 * Linking
 *   Windows: link Ravelink.lib (MSVC) or libravelink.dll.a (MinGW), or load
 *   Ravelink.dll with LoadLibrary and look the calls up with GetProcAddress,
 *   by name or by ordinal (RAVELINK_ORDINAL_*). Both calls are exported by
 *   their plain names, without decoration.
 *   Linux: link -lravelink (pkg-config ravelink, or find_package(Ravelink)
 *   and the target Ravelink::ravelink), or dlopen libravelink.so.1.
 *
 * Calling convention
 *   RAVELINK_CALL is WINAPI (__stdcall) on 32-bit Windows: the called
 *   function removes its four 32-bit arguments. Elsewhere it is the C
 *   convention. RAVELINK_API marks the declarations as imports.
 *
 * Arguments (both calls)
 *   mode       only its low 8 bits select the link: RAVELINK_MODE_USB ('V',
 *              86; so is 342, whose low byte is 86) selects USB. The download
 *              refuses any other value, after it has built its work files.
 *              In the upload any other value selects the serial link and the
 *              whole 32-bit value is the serial port number (2 is COM2).
 *   reserved2  never read; any value, an invalid pointer included.
 *   tablePath  the dBase table (.dbf), zero-terminated 8-bit text in GBK.
 *   reserved4  never read.
 *
 * Results
 *   RAVELINK_OK (1)      the download: all four files reached the handheld
 *                        and passed their checks; the upload: the records
 *                        were fetched and merged into the table to its end
 *                        (also when the user chose Retry or Ignore after a
 *                        database error on some record).
 *   RAVELINK_FAILED (0)  any failure. Every failure is reported (see
 *                        Messages) except a failed serial transfer, which
 *                        returns 0 silently.
 *
 * Work files
 *   The calls exchange fixed files with the handheld through one work
 *   directory: C:\ itself on Windows, unless RAVELINK_WORK_DIR names another
 *   directory; on Linux RAVELINK_WORK_DIR, else $XDG_STATE_HOME/ravelink,
 *   else ~/.local/state/ravelink. The download writes kdata.dat (consumer
 *   records), index.dat (section index), tqdat.dat (section names) and
 *   DataBase.dbf (a copy of the table) there and removes them once they are
 *   on the handheld; the upload fetches the handheld's kdata.dat and
 *   DataBase.dbf there (USB; only a sound copy with the table's own
 *   consumers is used), writes the results into a copy of the table made
 *   beside it (the handheld's copy, or the table as it is now when it was
 *   changed since the download; over serial the table's own) which then
 *   replaces the table, the replaced one kept beside it as
 *   TABLE.ravelink-backup, and removes them, and DataBase.zip, after a
 *   completed merge. Version.dat
 *   (the handheld's version file) lives there only while it is checked.
 *   After certain failures some of these files stay behind; the next call
 *   replaces them.
 *
 * One call at a time
 *   The work files have fixed names: two calls that share a work directory
 *   must never run at the same time, in one process or in two. A call holds
 *   a lock on its work directory; a second call waits a bounded time
 *   (RAVELINK_LOCK_WAIT), then fails with a message and touches nothing.
 *   Calls in different work directories are
 *   independent. Each call runs on the calling thread and returns when its
 *   work is done; the library keeps nothing from one call to the next.
 *
 * Messages
 *   Windows shows each message in a modal box (caption "Ravelink", no owner
 *   window) that blocks the call until the user answers it; a database
 *   error asks Abort, Retry or Ignore. With RAVELINK_UNATTENDED set (abort,
 *   retry or ignore) no box is shown: each message is one line
 *   "Ravelink: <text>" on standard error and the question gets that answer.
 *   Linux always writes the messages to standard error; it asks the
 *   question on the terminal when standard input is one, else answers with
 *   RAVELINK_UNATTENDED, else abort. The texts are fixed Chinese texts (GBK
 *   on Windows, the terminal's character set on Linux).
 *
 * Settings (environment variables, read afresh by every call)
 *   RAVELINK_WORK_DIR           the work directory (see Work files).
 *   RAVELINK_UNATTENDED         abort | retry | ignore (see Messages).
 *   RAVELINK_LOCK_WAIT          seconds to wait for a call that holds the
 *                               work directory (0 to 3600, default 30).
 *   RAVELINK_TABLE_ACCESS       dbase (the .dbf file itself, the default) or
 *                               odbc (the ODBC data source "tesmer").
 *   RAVELINK_SUPPORT_TELEPHONE  shown when the handheld has no version file.
 *   RAVELINK_TRACE              a file each call appends a trace of its steps
 *                               to ("-": standard error); unset: none.
 *   H7720_DEVICE_DIR            (H7720.dll / libh7720.so, USB) the directory
 *                               that holds the handheld's files.
 *   HHLINK_DEVICE               (HhLink.dll / libhhlink.so, serial) the
 *                               serial device, "%d" replaced by the port.
 *   HHLINK_TIMEOUT_MS           (serial) the per-block timeout.
 *   HHLINK_SLOW_LINE_FACTOR     (serial) how many times its transfer time at
 *                               the line speed a whole file may take (4).
 *
 * Device libraries
 *   The USB library (H7720.dll / libh7720.so) is loaded by every call that
 *   uses USB, the serial library (HhLink.dll / libhhlink.so) only when a
 *   serial upload first needs it; each is looked for beside this library
 *   first, then where the system looks. A site that uploads over USB only
 *   needs no serial library.
 */
#ifndef RAVELINK_H_
#define RAVELINK_H_

#include <stdint.h>

/* The version of this header and of the library it comes with: the CMake
   project's version (tests/ship keeps these in step with it).
   RAVELINK_VERNUM is MAJOR * 10000 + MINOR * 100 + PATCH (1.0.0 is 10000,
   1.2.3 would be 10203), for comparisons in #if; MINOR and PATCH stay below
   100. */
#define RAVELINK_VERSION "1.0.0"
#define RAVELINK_VERSION_MAJOR 1
#define RAVELINK_VERSION_MINOR 0
#define RAVELINK_VERSION_PATCH 0
#define RAVELINK_VERNUM \
  (RAVELINK_VERSION_MAJOR * 10000 + RAVELINK_VERSION_MINOR * 100 + RAVELINK_VERSION_PATCH)

/* The calling convention, defined here too so that this header stands
   alone where it is installed; the same definition and guard as
   calling_convention.h, which the device libraries' interfaces include. */
#ifndef RAVELINK_CALLING_CONVENTION_H_
#define RAVELINK_CALLING_CONVENTION_H_
#if defined(_WIN32)
#define RAVELINK_CALL __stdcall
#else
#define RAVELINK_CALL
#endif
#endif /* RAVELINK_CALLING_CONVENTION_H_ */

#if defined(_WIN32)
#if defined(RAVELINK_BUILDING)
#define RAVELINK_API __declspec(dllexport)
#else
#define RAVELINK_API __declspec(dllimport)
#endif
#else
#if defined(RAVELINK_BUILDING) && defined(__GNUC__)
#define RAVELINK_API __attribute__((visibility("default")))
#else
#define RAVELINK_API
#endif
#endif

/* The ordinals of the two exports (Windows). */
#define RAVELINK_ORDINAL_TX_GET_DATA_TO_DBF 1
#define RAVELINK_ORDINAL_TX_SEND_DATA_FROM_DBF 2

/* The mode whose low 8 bits select the USB link. */
#define RAVELINK_MODE_USB 86 /* 'V' */

/* Results. */
#define RAVELINK_OK 1
#define RAVELINK_FAILED 0

#ifdef __cplusplus
extern "C" {
#endif

/* Both calls' type, for hosts that look them up at run time. */
typedef int32_t(RAVELINK_CALL* RavelinkTransferFn)(int32_t mode, void* reserved2,
                                                    const char* tablePath, void* reserved4);

/* Upload (ordinal 1): brings the handheld's readings back into tablePath,
   over USB (mode 'V') or the serial port `mode`. */
RAVELINK_API int32_t RAVELINK_CALL TxGetDataToDbf(int32_t mode, void* reserved2,
                                                  const char* tablePath, void* reserved4);

/* Download (ordinal 2): builds the work files from tablePath and sends them
   with a copy of the table to the handheld over USB (mode 'V'). */
RAVELINK_API int32_t RAVELINK_CALL TxSendDataFromDbf(int32_t mode, void* reserved2,
                                                     const char* tablePath, void* reserved4);

#ifdef __cplusplus
}
#endif

#endif /* RAVELINK_H_ */
