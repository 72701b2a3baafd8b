// A complaint as the journal holds it, shared by the daemon, which writes it,
// and the report, which reads it back: the MESSAGE_ID of every complaint, the
// names of its fields and the words of their values. The log sends each
// field as QUILLWARD_NAME (log.h); the values are escaped as every name in a
// line is (log_line.h).
#pragma once

#include <string_view>

// The journal's MESSAGE_ID of every complaint; the catalog entry
// (dist/quillward.catalog) explains it under this id.
constexpr const char* COMPLAINT_MESSAGE_ID = "0ed1cdd229d54abf8f725bdbdd5461a4";

// What the log puts before the name of every field it sends.
constexpr std::string_view JOURNAL_FIELD_PREFIX = "QUILLWARD_";

// The fields of a complaint, without the prefix.
constexpr const char* COMPLAINT_PATH = "PATH";
constexpr const char* COMPLAINT_OPERATION = "OPERATION";
constexpr const char* COMPLAINT_COMM = "COMM";
constexpr const char* COMPLAINT_EXE = "EXE";
constexpr const char* COMPLAINT_CMDLINE = "CMDLINE";
constexpr const char* COMPLAINT_PID = "PID";
constexpr const char* COMPLAINT_PPID = "PPID";
constexpr const char* COMPLAINT_UID = "UID";
constexpr const char* COMPLAINT_PATH_VERIFIED = "PATH_VERIFIED";
constexpr const char* COMPLAINT_CWD = "CWD";

// The values of OPERATION, and of PATH_VERIFIED, which is there only for a
// name not verified.
constexpr const char* COMPLAINT_CREATED = "created";
constexpr const char* COMPLAINT_MODIFIED = "modified";
constexpr const char* COMPLAINT_NOT_VERIFIED = "no";
