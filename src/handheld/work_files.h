// The fixed work files of the handheld transfers: their paths in the root of
// drive C: (Platform::WorkFilePath maps them to local files), the names the
// handheld knows them by, and the firmware version both transfers require.
// One constant per file and text; every layer and tool takes them from here.
#ifndef RAVELINK_HANDHELD_WORK_FILES_H_
#define RAVELINK_HANDHELD_WORK_FILES_H_

namespace ravelink {

// The firmware version the download and the upload require of the handheld.
inline constexpr char kRequiredDevVersion[] = "K1.760";

// Work files in the root of drive C:. The drive letter is written in lower
// case by the download's own files and in upper case by the rest, as the
// system's messages show them; the case does not matter to WorkFilePath, so
// kKdataWorkFile and kUploadKdataWorkFile are one file, spelt twice on
// purpose.
inline constexpr char kKdataWorkFile[] = "c:\\kdata.dat";        // the download writes it
inline constexpr char kUploadKdataWorkFile[] = "C:\\kdata.dat";  // the upload reads it
inline constexpr char kIndexWorkFile[] = "c:\\index.dat";
inline constexpr char kTqdatWorkFile[] = "c:\\tqdat.dat";
// The copy of the table: sent by the download, brought back by the upload.
inline constexpr char kTableWorkFile[] = "C:\\DataBase.dbf";
inline constexpr char kZipWorkFile[] = "C:\\DataBase.zip";
inline constexpr char kVersionWorkFile[] = "C:\\Version.dat";

// Every fixed file that either transfer keeps in the work directory (the two
// spellings of kdata.dat name one file).
inline constexpr const char* kWorkFiles[] = {
    kKdataWorkFile, kUploadKdataWorkFile, kIndexWorkFile,   kTqdatWorkFile,
    kTableWorkFile, kZipWorkFile,         kVersionWorkFile,
};

// The handheld's names of its files.
inline constexpr char kKdataDevName[] = "kdata.dat";
inline constexpr char kIndexDevName[] = "index.dat";
inline constexpr char kTqdatDevName[] = "tqdat.dat";
inline constexpr char kTableDevName[] = "DataBase.dbf";
inline constexpr char kVersionDevName[] = "banben.dat";

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_WORK_FILES_H_
