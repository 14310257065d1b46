// The page's files, built into slhost (see host/web/embed_assets.cmake).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace slhost::web {

struct Asset {
    const char *name;  // "index.html"
    const char *type;  // Content-Type
    const char *data;
    size_t size;
};

const std::vector<Asset> &assets();

inline const Asset *findAsset(const std::string &name) {
    for (const Asset &a : assets()) {
        if (name == a.name) return &a;
    }
    return nullptr;
}

}  // namespace slhost::web
