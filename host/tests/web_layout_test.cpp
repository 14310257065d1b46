// Which file of the web server may include which: the transport knows
// nothing of slhost, the answers nothing of libmicrohttpd, and no two files
// include each other round a loop. Read from the include lines themselves.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kSource = SLHOST_TEST_SOURCE_DIR;

// The files of host/src/web by their include name ("web/routes.h").
std::vector<std::string> webFiles() {
    std::vector<std::string> files;
    DIR *dir = opendir((kSource + "/web").c_str());
    if (dir == nullptr) return files;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 2 && (name.substr(name.size() - 2) == ".h" || name.substr(name.size() - 4) == ".cpp")) {
            files.push_back("web/" + name);
        }
    }
    closedir(dir);
    return files;
}

// Its #include lines: "web/answer.h" for quoted, "<microhttpd.h>" for angled.
std::vector<std::string> includesOf(const std::string &file) {
    std::vector<std::string> out;
    std::ifstream in(kSource + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#include ", 0) != 0) continue;
        const std::string what = line.substr(9);
        out.push_back(what[0] == '"' ? what.substr(1, what.find('"', 1) - 1) : what.substr(0, what.find('>') + 1));
    }
    return out;
}

bool exists(const std::string &file) { return std::ifstream(kSource + "/" + file).good(); }

// Every file it reaches through quoted includes of host/src, and the angled
// headers on the way.
std::set<std::string> reach(const std::string &file) {
    std::set<std::string> seen;
    std::function<void(const std::string &)> walk = [&](const std::string &f) {
        for (const std::string &i : includesOf(f)) {
            if (i[0] == '<' ? !seen.insert(i).second : (!exists(i) || !seen.insert(i).second)) continue;
            if (i[0] != '<') walk(i);
        }
    };
    walk(file);
    return seen;
}

TEST(WebLayout, TheTransportKnowsNoSlhostAndTheAnswersNoHttpLibrary) {
    const std::set<std::string> transport = {"web/http_server.h",      "web/http_server.cpp",   "web/listen_socket.h",
                                             "web/listen_socket.cpp",  "web/connection_table.h", "web/connection_table.cpp",
                                             "web/worker_pool.h",      "web/worker_pool.cpp",   "web/answer.h",
                                             "web/resting_stream.h"};
    for (const std::string &file : transport) {
        ASSERT_TRUE(exists(file)) << file;
        for (const std::string &i : includesOf(file)) {
            EXPECT_TRUE(i[0] == '<' || transport.count(i) == 1) << file << " includes " << i;
        }
    }
    for (const char *file : {"web/page_api.h", "web/page_api.cpp", "web/page_schema.cpp", "web/event_stream.h"}) {
        ASSERT_TRUE(exists(file)) << file;
        EXPECT_EQ(reach(file).count("<microhttpd.h>"), 0u) << file << " reaches <microhttpd.h>";
    }
    // The check itself sees an include it must refuse.
    EXPECT_EQ(reach("web/http_server.cpp").count("<microhttpd.h>"), 1u);
}

TEST(WebLayout, NoFilesIncludeEachOtherRoundALoop) {
    const std::vector<std::string> files = webFiles();
    ASSERT_GT(files.size(), 10u) << "no files under " << kSource << "/web";
    for (const std::string &file : files) EXPECT_EQ(reach(file).count(file), 0u) << file << " includes itself round a loop";
}

}  // namespace
