// The list reply: the table the CLI prints, and its JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "request_handler.h"

namespace {

// list shows per rule what its destination uses, long values cut.
TEST(ListTable, ColumnsByDestinationAndLongValuesCut) {
    const std::vector<slhost::StoredRule> rules{
        {2, {{5, "Name", std::string(40, 'n')}, {9, "Destination", "file"}, {8, "Source", "user"},
             {12, "Level", "err"}, {14, "Location", "/var/log"}, {10, "RemoteHost", "10.0.0.1"}}},
        {3, {{5, "Name", "unused.log"}, {9, "Destination", "console"}, {8, "Source", "both"}, {12, "Level", "warn"},
             {13, "FilterText", "link"}}},
        {4, {{9, "Destination", "remote"}, {10, "RemoteHost", "10.0.0.1"}, {11, "RemotePort", "514"},
             {14, "Location", "/var/log"}}},
    };
    const std::string out = slhost::listReply(rules, false).out;
    EXPECT_NE(out.find("Name=" + std::string(21, 'n') + "... Location=/var/log\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("RemoteHost=10.0.0.1 RemotePort=514\n"), out.rfind("RemoteHost")) << out;
    EXPECT_NE(out.find("3  console      both    warn   FilterText=link\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("unused.log"), std::string::npos) << out;
    // JSON keeps every value whole.
    const std::string json = slhost::jsonText(slhost::listReply(rules, true).json);
    EXPECT_NE(json.find("\"Name\":\"" + std::string(40, 'n') + "\""), std::string::npos) << json;
}

}  // namespace
