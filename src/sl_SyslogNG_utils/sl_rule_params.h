// The served object's parameters: ids, the rule field each one sets, keywords,
// and what a change may store. Shared by the database loader and the rule change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "syslogng.h"

namespace sl {

enum class RuleField : uint8_t {
    FileName,
    FileSize,
    Persistent,
    Source,
    Destination,
    RemoteIp,
    RemotePort,
    LogLevel,
    FilterText,
    FileLocation,
};

struct RuleParam {
    uint16_t id;
    RuleField field;
    const char *rejected;  // a change's value not accepted; nullptr: every value is
    int32_t rejectedCode;
    const char *unsafe;  // a value that could change the structure of the file
};

inline constexpr RuleParam kRuleParams[] = {
    {SL_PARAM_NAME, RuleField::FileName, "File name required !!", SL_ERR_MISSING_VALUE,
     "File name has characters that are not allowed !!"},
    {SL_PARAM_MAXIMUM_SIZE, RuleField::FileSize, "File size incorrect !!", SL_ERR_INVALID_VALUE, nullptr},
    {SL_PARAM_PERSISTENT, RuleField::Persistent, nullptr, SL_OK, nullptr},
    {SL_PARAM_SOURCE, RuleField::Source, "Source selected is wrong !!", SL_ERR_UNSUPPORTED_VALUE, nullptr},
    {SL_PARAM_DESTINATION, RuleField::Destination, "Selected destination is not supported !!", SL_ERR_UNSUPPORTED_VALUE,
     nullptr},
    {SL_PARAM_REMOTE_HOST, RuleField::RemoteIp, "IP Address is incorrect !!", SL_ERR_INVALID_IP, nullptr},
    {SL_PARAM_REMOTE_PORT, RuleField::RemotePort, "Port specified is incorrect !!", SL_ERR_INVALID_VALUE, nullptr},
    {SL_PARAM_LEVEL, RuleField::LogLevel, "Specified log level is not supported !!", SL_ERR_UNSUPPORTED_VALUE,
     nullptr},
    {SL_PARAM_FILTER_TEXT, RuleField::FilterText, nullptr, SL_OK, nullptr},
    {SL_PARAM_LOCATION, RuleField::FileLocation, "Log File Location is required !!", SL_ERR_MISSING_VALUE,
     "Log File Location has characters that are not allowed !!"},
};

struct Keyword {
    const char *word;
    uint32_t value;
};

#define SL_KEYWORD_ENTRY(word, value) {word, value},
inline constexpr Keyword kSourceKeywords[] = {SL_SOURCE_WORDS(SL_KEYWORD_ENTRY)};
inline constexpr Keyword kDestinationKeywords[] = {SL_DESTINATION_WORDS(SL_KEYWORD_ENTRY)};
#undef SL_KEYWORD_ENTRY

inline constexpr size_t kLogLevelCount = SL_LEVEL_COUNT;

// The protected rule: it may only change these parameters and is never deleted.
#define SL_CHANGEABLE_ENTRY(id) id,
inline constexpr int32_t kProtectedInstance = SL_PROTECTED_INSTANCE;
inline constexpr uint16_t kProtectedChangeable[] = {SL_PROTECTED_CHANGEABLE(SL_CHANGEABLE_ENTRY)};
#undef SL_CHANGEABLE_ENTRY
inline constexpr char kProtectedParamMessage[] =
    "Only file size modify is allowed by the system for this rule";

// UDP ports that a remote rule may name.
inline constexpr int32_t kPortMin = SL_PORT_MIN;
inline constexpr int32_t kPortMax = SL_PORT_MAX;

// What a change is told, beside each parameter's own messages above, about a
// value that the daemon or the file system would misread, and about a rule
// whose destination another rule has. All come with SL_ERR_INVALID_VALUE.
inline constexpr char kNameTooLongMessage[] = "File name is too long !!";  // Name
inline constexpr char kLocationTooLongMessage[] =
    "Log File Location has a part that is too long !!";  // Location
inline constexpr char kLocationSpuriousMessage[] =
    "Log File Location has a part that begins or ends with two dots !!";  // Location
inline constexpr char kPathTooLongMessage[] =
    "Log File Location with the file name is too long !!";  // Location
inline constexpr char kLocationRelativeMessage[] =
    "Log File Location must be an absolute path !!";  // Location
inline constexpr char kLocationReservedMessage[] =
    "Log File Location is reserved for the system configuration !!";  // Location
inline constexpr char kFileIsConsoleMessage[] =
    "File is the console: use the console destination !!";  // Name
inline constexpr char kFileIsTelnetMessage[] =
    "File is the telnet terminal: use the telnet destination !!";  // Name
// Startup's word on a stored address whose padded part the daemon reads as octal.
inline constexpr char kAddressAmbiguousMessage[] = "a part with a leading zero is read as octal";
// What stands at a rule's path and can never be its file, in one format.
#define SL_FILE_IS(what) "File is " what " !!"
inline constexpr char kFileIsDirectoryMessage[] = SL_FILE_IS("a directory");
inline constexpr char kFileIsSocketMessage[] = SL_FILE_IS("a socket");
inline constexpr char kFileIsSourceMessage[] = SL_FILE_IS("the daemon's own source");
// With the number of the rule that has the destination.
#define SL_FILE_IN_USE_MESSAGE "File is already used by rule %d !!"                // Name
#define SL_ADDRESS_IN_USE_MESSAGE "Remote address is already used by rule %d !!"  // RemoteHost

// A value that is not written, and what a change answers for it.
struct Refusal {
    const RuleParam *param = nullptr;  // null: nothing refused
    const char *message = nullptr;
    int32_t code = SL_OK;
    // Refused for what the whole path is, not for one of its values: a change
    // names the parameter that made the path.
    bool wholePath = false;
    explicit operator bool() const { return param != nullptr; }
};

struct RuleDest;

// The check of one field as the record holds it, whatever the destination.
// dest, when given, is the rule's own (ruleDest) with a file name that passed
// its check: the location's is then read from its path.
Refusal valueRefusal(const SlLogRule &rule, RuleField field, const RuleDest *dest = nullptr);

// The check of the rule about to be written, whole: every value that its
// destination uses, whether a change sent it or it was stored. Nothing here
// looks at other rules; dest is the rule's own (ruleDest).
Refusal ruleRefusal(const SlLogRule &rule, const RuleDest &dest);

// A field's value as text, for a log line; numbers go into number.
const char *fieldText(const SlLogRule &rule, RuleField field, char (&number)[16]);

// The table entry of a parameter id, or null for ids that set no field.
const RuleParam *findRuleParam(uint16_t id);
const RuleParam &ruleParam(RuleField field);

// The data model's name of a parameter id, or "" for ids that set no field.
const char *modelParamName(uint16_t id);

// Index of text in log_level, or -1.
int32_t logLevelIndex(const char *text);

// A stored value, converted as the database holds it: unknown keywords leave
// source and destination alone and give level 0.
void loadStoredValue(SlLogRule &rule, const RuleParam &param, const char *value);

// Empties the record as zero-filling does, field by field: every text
// becomes empty, every number 0 (a text's bytes after its end are never read).
void clearRule(SlLogRule &rule);

// The stored values of the instance at path, loaded over what rule holds,
// through head (an empty list, left empty again for the next load). SL_FAIL
// when the database cannot give them (logged).
int32_t loadRule(SlLogRule &rule, const char *path, ObjRecord *head);

// The instance number that component index of path holds (counted from 0),
// or the error code (logged), as sl_syslogng_getObjInstanceNumber gives it.
int32_t instanceNumber(const char *path, int32_t index);

// A value of a change, checked before it is stored. On rejection fills err
// (message, the parameter's name, code) and returns false.
bool applyChangeValue(SlLogRule &rule, const RuleParam &param, const ParamRecord &record,
                      SlErrInfo &err);

// Bounded copy into a text field of size bytes; always NUL-terminated.
void copyBounded(char *dest, size_t size, const char *src);

// The same into a fixed text field.
template <size_t N>
void copyText(char (&dest)[N], const char *src) {
    copyBounded(dest, N, src);
}

}  // namespace sl
