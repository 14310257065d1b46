// The module's heap at 1,000, 10,000 and 100,000 rules, a benchmark (not a
// test): for a startup and each kind of change, the most the module holds at
// once, and its growth from the fewest rules to the most against the goal
// (64 KiB). Runs on the host and, built for the target, under qemu.
//
//   module_heap_bench SCRATCH_DIR [RULES...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heap_cases.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SCRATCH_DIR [RULES...]\n", argv[0]);
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    std::vector<std::vector<sltest::heap::Measured>> runs;
    for (int n : sizes) runs.push_back(sltest::heap::measure(argv[1], n));
    printf("| Request |");
    for (int n : sizes) printf(" %d rules |", n);
    printf(" Growth | Goal |\n|---|");
    for (size_t i = 0; i < sizes.size(); ++i) printf("---|");
    printf("---|---|\n");
    bool met = true;
    for (size_t c = 0; c < runs[0].size(); ++c) {
        printf("| %s |", runs[0][c].name.c_str());
        for (const auto &run : runs) {
            printf(" %.1f KiB%s |", run[c].peak / 1024.0, !run[c].asMeant() ? " (!)" : "");
        }
        const long growth = static_cast<long>(runs.back()[c].peak) - static_cast<long>(runs[0][c].peak);
        const bool within = growth <= 64 * 1024;
        met = met && within;
        printf(" %.1f KiB | %s 64 KiB |\n", growth / 1024.0, within ? "within" : "above");
    }
    printf("\n(!): the request did not come out as meant, or left blocks behind. Goal, every request within 64 KiB of itself "
           "from %d to %d rules: %s\n", sizes.front(), sizes.back(), met ? "met" : "NOT met");
    return 0;
}
