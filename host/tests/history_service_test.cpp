// `slhost tail` with the real daemon in the sandbox: a file rule's last lines
// as the file holds them, and not one line of a file outside the log
// directories, whether the rule names it or reaches it through a link.
#include <unistd.h>

#include <string>

#include "sandboxed_service.h"

namespace {

using namespace slhosttest;

// The last n lines of a text that ends with a line end.
std::string lastLines(const std::string &text, int n) {
    size_t at = text.size() - 1;
    for (int i = 0; i < n && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

TEST_F(Sandboxed, TailGivesAFileRulesLastLinesAndNoneOfAFileOutsideTheLogDirectories) {
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ASSERT_EQ(slhost({"init"}).code, 0);
    ASSERT_EQ(slhost({"add", "Name=tail.log"}).code, 0);
    for (int i = 1; i <= 5; ++i) logger("err", "tail line " + std::to_string(i));
    ASSERT_TRUE(arrives("tail.log", "tail line 5")) << varLog("tail.log");
    ClientRun r = slhost({"tail", "2", "-n", "3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, lastLines(varLog("tail.log"), 3));
    EXPECT_TRUE(holds(r.out, "tail line 5\n")) << r.out;

    // /etc by name, a link in /var/log to a file there, and a link to /etc
    // itself: the daemon cannot write them, and tail shows nothing of them.
    ASSERT_EQ(symlink("/etc/passwd", layout->hostPath("/var/log/passwd-link").c_str()), 0);
    ASSERT_EQ(symlink("/etc", layout->hostPath("/var/log/etc-dir").c_str()), 0);
    ASSERT_EQ(slhost({"add", "Location=/etc", "Name=passwd"}).code, 0);
    ASSERT_EQ(slhost({"add", "Name=passwd-link"}).code, 0);
    ASSERT_EQ(slhost({"add", "Location=/var/log/etc-dir", "Name=group"}).code, 0);
    logger("err", "to every rule");
    ASSERT_TRUE(arrives("tail.log", "to every rule"));
    for (const char *rule : {"3", "4", "5"}) {
        r = slhost({"tail", rule});
        EXPECT_EQ(r.code, 1) << rule;
        EXPECT_EQ(r.out, "") << rule;
        EXPECT_EQ(r.err, "slhost: history is shown only for files in the log directories\n") << rule;
    }

    ASSERT_EQ(slhost({"add", "Destination=console"}).code, 0);
    r = slhost({"tail", "6"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "slhost: rule 6 writes to the console: its lines are not kept on this machine\n");
}

}  // namespace
