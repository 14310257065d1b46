/*
 * Makes a uniquely named directory tree, sets it as the module's path root, and on destruction
 * resets the root before removing the tree.
 */
#include "temp_root.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "files.h"
#include "sl_paths.h"

namespace sltest {

TempRoot::TempRoot(const std::string &base, const std::string &label) {
    makeDirs(base);
    std::string pattern = base + "/" + label + ".XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    root_ = pattern;
    makeDirs(root_ + "/opt/brevok/etc");
    makeDirs(root_ + "/proc");
    sl::setTestRoot(root_.c_str());
}

TempRoot::~TempRoot() {
    sl::setTestRoot("");
    if (!keep_) removeTree(root_);
}

std::string TempRoot::confPath() const { return root_ + sl::kConfPath; }

SlRequest makeRequest(uint32_t flags) {
    SlRequest request;
    memset(&request, 0, sizeof request);
    request.opFlags = flags;
    return request;
}

}  // namespace sltest
