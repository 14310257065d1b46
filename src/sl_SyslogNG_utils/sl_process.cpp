// Finding a running program by name in the process table.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sl_messages.h"
#include "sl_paths.h"
#include "syslogng.h"

namespace {

constexpr size_t kLookupBufLen = 256;

// Only entries named wholly by a decimal number are processes.
bool processNumber(const char *entry, long *number) {
    char *end = nullptr;
    *number = strtol(entry, &end, 10);
    return end != entry && *end == '\0';
}

// First blank-separated word of text, cut in place; null when there is none.
// Split on blanks only, as strtok with " " does: a tab stays part of the word.
char *firstWord(char *text) {
    while (*text == ' ') ++text;
    if (*text == '\0') return nullptr;
    char *end = text;
    while (*end != '\0' && *end != ' ') ++end;
    *end = '\0';
    return text;
}

// Whether the first argument of process number names the program name.
// cmdline holds the arguments separated by NUL bytes, so the line read ends
// with the first one.
bool runsAs(const char *procDir, long number, const char *name) {
    char path[kLookupBufLen];
    char line[kLookupBufLen];
    memset(path, 0, sizeof path);
    memset(line, 0, sizeof line);
    const int len = snprintf(path, sizeof path, "%s/%ld/cmdline", procDir, number);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) return false;
    FILE *cmdline = fopen(path, "r");
    if (cmdline == nullptr) return false;  // the process may have ended
    // An empty command line (kernel threads, finished processes) reads nothing.
    const bool read = fgets(line, sizeof line, cmdline) != nullptr;
    fclose(cmdline);
    if (!read) return false;
    const char *word = firstWord(line);
    return word != nullptr && strcmp(word, name) == 0;
}

}  // namespace

int32_t sl_syslogng_getRunningStatus(const char *name) {
    if (name == nullptr) return SL_FAIL;
    const sl::FsPath proc(sl::kProcPath);
    DIR *dir = opendir(proc.c_str());
    if (dir == nullptr) {
        slLog(SL_MSG_PROC_OPEN);
        return SL_FAIL;
    }
    int32_t found = SL_FAIL;
    while (const dirent *entry = readdir(dir)) {
        long number = 0;
        if (!processNumber(entry->d_name, &number)) continue;
        if (runsAs(proc.c_str(), number, name)) {
            found = static_cast<int32_t>(number);
            break;
        }
    }
    closedir(dir);
    return found;
}
