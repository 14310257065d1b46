// Arbitrary configuration files handed to block removal and to the marker
// scan of the block writer. The first four bytes choose instance, connection,
// destination and which of the two runs; the rest is the file.
#include <arpa/inet.h>

#include <climits>
#include <cstring>

#include "files.h"
#include "fuzz_env.h"
#include "sl_block_markers.h"
#include "sl_conf_syntax.h"

namespace {

bool startsWith(const std::string &line, const char *marker) { return line.compare(0, strlen(marker), marker) == 0; }

// The lines with their line ends, a last one without.
std::vector<std::string> rawLines(const std::string &bytes) {
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size();) {
        const size_t nl = bytes.find('\n', at);
        const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        out.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return out;
}

// Every line outside the block: from a line that starts with the start
// marker up to and including the next one that starts with the end marker.
// The blank lines that the writer puts before a block go with it: at most
// as many lines that are nothing but a newline as the writer puts, kept
// right before the start marker's line (none that a cut took already), and
// no other byte.
std::string outsideBlock(const std::string &bytes, const sl::BlockMarkers &m) {
    constexpr size_t kGapLines = sizeof SL_CONF_BLOCK_GAP - 1;  // each of its newlines ends a blank line
    std::vector<std::string> kept;
    size_t keptSinceCut = 0;  // lines kept after the last one a cut took
    bool inside = false;
    for (const std::string &line : rawLines(bytes)) {
        if (!inside && startsWith(line, m.start)) {
            for (size_t i = 0; i < kGapLines && keptSinceCut != 0 && kept.back() == "\n"; ++i) {
                kept.pop_back();
                --keptSinceCut;
            }
            inside = true;
            keptSinceCut = 0;
        } else if (inside && startsWith(line, m.end)) {
            inside = false;
        } else if (!inside) {
            kept.push_back(line);
            ++keptSinceCut;
        }
    }
    std::string out;
    for (const std::string &line : kept) out += line;
    return out;
}

// Whether a rule block of another instance declares, on the line after its
// start marker, the file or the address and port that rule would write: the
// daemon refuses two such blocks, so the append must not be made.
bool destinationTaken(const std::string &bytes, const SlLogRule &rule, int32_t instance) {
    if (rule.destination != SL_DEST_FILE && rule.destination != SL_DEST_REMOTE) return false;
    const std::vector<std::string> lines = rawLines(bytes);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.compare(0, 3, "#>>") != 0) continue;
        // Only a rule block's own marker, as the writer makes it, counts.
        const long n = strtol(line.c_str() + 3, nullptr, 10);
        if (n == instance || n < INT32_MIN || n > INT32_MAX) continue;
        if (!startsWith(line, sl::blockMarkers(SL_DEST_FILE, static_cast<int32_t>(n), 0).start)) continue;
        const std::string &next = lines[i + 1];
        // Only a destination declaration names one; a line with a NUL byte is none.
        if (next.compare(0, 14, "destination d_") != 0 || next.find('\0') != std::string::npos) continue;
        const char *head = rule.destination == SL_DEST_FILE ? " { file(\"" : " { udp(\"";
        const size_t at = next.find(head);
        if (at == std::string::npos) continue;
        const size_t from = at + strlen(head);
        const size_t close = next.find('"', from);
        if (close == std::string::npos) continue;
        const std::string text = next.substr(from, close - from);
        if (rule.destination == SL_DEST_FILE) {
            if (slfuzz::resolvedPath(text) ==
                slfuzz::resolvedPath(std::string(rule.fileLocation) + "/" + rule.fileName)) {
                return true;
            }
            continue;
        }
        in_addr theirs{}, ours{};
        if (text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos ||
            inet_aton(text.c_str(), &theirs) == 0 || inet_aton(rule.remoteIp, &ours) == 0 ||
            theirs.s_addr != ours.s_addr || next.compare(close, 7, "\" port(") != 0) {
            continue;
        }
        if (strtol(next.c_str() + close + 7, nullptr, 10) == rule.remotePort) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    slfuzz::FuzzEnv &env = slfuzz::FuzzEnv::get("conf_file");
    env.reset();
    if (size < 4) return 0;
    const int32_t instance = static_cast<int8_t>(data[0]);
    const int32_t conn = static_cast<int8_t>(data[1]);
    const uint32_t destination = data[2] % 6;
    const bool removal = (data[3] & 1) != 0;
    const std::string old(reinterpret_cast<const char *>(data) + 4, size - 4);
    env.setConf(old);

    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    rule.destination = destination;
    rule.source = (data[3] >> 1) % 4;
    rule.logLevel = (data[3] >> 3) % 9;
    snprintf(rule.fileName, sizeof rule.fileName, "messages");
    snprintf(rule.fileLocation, sizeof rule.fileLocation, "/var/log");
    snprintf(rule.remoteIp, sizeof rule.remoteIp, "192.0.2.10");
    rule.remotePort = 514;
    if (data[3] & 0x40) snprintf(rule.filterText, sizeof rule.filterText, "eth0: link down");
    const sl::BlockMarkers markers = sl::blockMarkers(destination, instance, conn);

    const int32_t result = removal ? sl_syslogng_removeInstanceConf(&rule, instance, conn)
                                   : sl_syslogng_addInstanceConf(&rule, instance, conn);
    bool exists = false;
    const std::string after = env.conf(&exists);
    if (!exists) slfuzz::fail("the file is gone", old);
    if (sltest::fileExists(env.tmpConfPath())) slfuzz::fail("temporary file left behind", after);

    if (removal) {
        if (result != SL_OK) slfuzz::fail("removal failed: " + std::to_string(result), old);
        if (after != outsideBlock(old, markers)) {
            slfuzz::fail(std::string("removal of ") + markers.start +
                             " did not keep exactly the lines outside the block\n--- before ---\n" + old,
                         after);
        }
        return 0;
    }
    bool present = false;
    for (const std::string &line : rawLines(old)) present |= startsWith(line, markers.start);
    if (present) {
        if (result != SL_OK || after != old) slfuzz::fail(std::string("block ") + markers.start + " already there, yet the file changed", after);
        return 0;
    }
    if (destinationTaken(old, rule, instance)) {
        if (result != SL_FAIL || after != old) slfuzz::fail("a block onto another rule's destination was appended", after);
        return 0;
    }
    if (after.compare(0, old.size(), old) != 0) slfuzz::fail("appending changed the old bytes\n--- before ---\n" + old, after);
    slfuzz::checkAppendedBlock(after.substr(old.size()));
    if (result != SL_OK && result != SL_FAIL) slfuzz::fail("append failed: " + std::to_string(result), after);
    return 0;
}
