// Filter texts: escaped in place, and written into a block that the daemon
// must accept.
#include <cstring>
#include <memory>

#include "files.h"
#include "fuzz_env.h"

namespace {

// Each byte of the text comes out as itself (letters, digits, and what stays
// bare once the field is full), escaped, or as a documented replacement.
bool corresponds(const std::string &in, const std::string &out, std::string *why) {
    size_t j = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (j + 1 < out.size() && out[j] == '\\' && out[j + 1] == c) {
            j += 2;
        } else if ((c == '<' || c == '>') && out.compare(j, 3, std::string("[") + c + "]") == 0) {
            j += 3;
        } else if (j < out.size() && (out[j] == c || out[j] == '.')) {
            ++j;
        } else {
            *why = "byte " + std::to_string(i) + " of the text has no counterpart at " + std::to_string(j);
            return false;
        }
    }
    if (j != out.size()) return *why = "the escaped text has bytes the text did not", false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    slfuzz::FuzzEnv &env = slfuzz::FuzzEnv::get("filter");
    env.reset();
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size < SL_TEXT_LEN - 1 ? size : SL_TEXT_LEN - 1));

    // Exactly the field's size on the heap: a write past it is a sanitizer finding.
    std::unique_ptr<char[]> field(new char[SL_TEXT_LEN]);
    memset(field.get(), 'Z', SL_TEXT_LEN);
    memcpy(field.get(), text.data(), text.size());
    field[text.size()] = '\0';
    sl_syslogng_updateFilterString(field.get());
    if (memchr(field.get(), '\0', SL_TEXT_LEN) == nullptr) slfuzz::fail("escaped text lost its NUL", text);
    const std::string escaped(field.get());
    std::string why;
    if (!slfuzz::filterPatternSafe(escaped, &why) || !corresponds(text, escaped, &why)) {
        slfuzz::fail(why + "\n--- escaped ---\n" + escaped, text);
    }

    // The writer's own use of it, in a block of a fresh file.
    if (sl_syslogng_setConf() != SL_OK) slfuzz::fail("setConf failed", "");
    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    rule.source = SL_SRC_BOTH;
    rule.destination = SL_DEST_CONSOLE;
    memcpy(rule.filterText, text.data(), text.size());
    if (sl_syslogng_addInstanceConf(&rule, 2, 0) != SL_OK) slfuzz::fail("filter block not written", env.conf());
    slfuzz::checkModuleFile(env.conf());
    env.sampleDaemonCheck();
    return 0;
}
