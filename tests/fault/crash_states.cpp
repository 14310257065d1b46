/*
 * Replays a writer's record of file operations and hands a visitor each directory state that a
 * power cut could leave under a storage model. forEachCrashState makes a Cut for each point in the
 * record; posixStates or ext4States then decides how many directory changes survive, replays them
 * into a Tree and gives each named inode a range of data lengths and a list of metadata. enumerate
 * walks the combinations and builds the CrashState for visit. States carry lengths, not contents:
 * History keeps the bytes, and an Entry's length says how much of them is there.
 */
#include "crash_states.h"

#include <algorithm>
#include <map>
#include <set>

namespace sltest {
namespace crash {

namespace {

// All zeros stand for an inode that neither the initial files nor a create record describes.
struct Meta {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Lies below every record index, so a test such as "index < lastDirSync()" is false for all
// records when no sync was made.
constexpr long kNone = -1;

bool isNamespaceOp(Op op) { return op == Op::Create || op == Op::Rename || op == Op::Unlink; }
bool isMetaOp(Op op) { return op == Op::Mode || op == Op::Owner; }

// An id of -1 leaves that id as it was, as chown does: an Owner record with uid -1 and gid 100
// changes only the group.
void applyMeta(Meta &m, const Record &r) {
    if (r.op == Op::Mode) m.mode = r.mode;
    if (r.op == Op::Owner) {
        if (r.uid != static_cast<uid_t>(-1)) m.uid = r.uid;
        if (r.gid != static_cast<gid_t>(-1)) m.gid = r.gid;
    }
}

// The directory's names and the inodes' metadata as a run of records leaves them.
struct Tree {
    std::map<std::string, int> names;
    std::map<int, Meta> meta;

    // Applies a namespace or metadata record; true when it was a rename that
    // replaced a file that stood at its target.
    bool apply(const Record &r) {
        switch (r.op) {
        case Op::Create:
            names[r.name] = r.inode;
            meta[r.inode] = Meta{r.mode, r.uid, r.gid};
            return false;
        case Op::Rename: {
            const auto from = names.find(r.name);
            // A rename whose source has no name in this tree changes nothing and counts as no
            // replacement.
            if (from == names.end()) return false;
            const int inode = from->second;
            // The source name goes before the target is looked up, so renaming a name onto itself
            // is not taken for a replacement.
            names.erase(from);
            const bool replaced = names.count(r.to) != 0;
            names[r.to] = inode;
            return replaced;
        }
        case Op::Unlink:
            // Only the name goes. The inode's metadata stays, since another name may still lead to
            // it.
            names.erase(r.name);
            return false;
        case Op::Mode:
        case Op::Owner:
            applyMeta(meta[r.inode], r);
            return false;
        default:
            return false;
        }
    }
};

// What a cut of the record holds: the records made, and per inode how many
// bytes it had been given before each record.
class Cut {
public:
    // Reads only the first cut records, so cut must not exceed their number. Just the latest
    // position of each kind of sync is kept, because a later sync covers everything an earlier one
    // did. The history is held by reference and must outlive this object.
    Cut(const History &h, size_t cut) : h_(h), cut_(cut) {
        for (const InitialFile &f : h.initial()) {
            base_.names[f.name] = f.inode;
            base_.meta[f.inode] = Meta{f.mode, f.uid, f.gid};
            initialSize_[f.inode] = f.bytes.size();
        }
        for (size_t i = 0; i < cut; ++i) {
            const Record &r = h.records()[i];
            if (r.op == Op::Return) returned_ = true;
            if (r.op == Op::DirSync) lastDirSync_ = static_cast<long>(i);
            if (r.op == Op::FileSync) lastFileSync_[r.inode] = static_cast<long>(i);
            if (r.op == Op::FileSync || r.op == Op::DirSync) lastSync_ = static_cast<long>(i);
        }
    }

    const Record &at(size_t i) const { return h_.records()[i]; }
    size_t size() const { return cut_; }
    bool returned() const { return returned_; }
    const Tree &base() const { return base_; }
    long lastDirSync() const { return lastDirSync_; }
    long lastSync() const { return lastSync_; }
    long lastFileSync(int inode) const {
        const auto found = lastFileSync_.find(inode);
        return found == lastFileSync_.end() ? kNone : found->second;
    }
    // Bytes the inode had been given before record i (its initial bytes included).
    size_t lengthBefore(int inode, long i) const {
        // With 10 initial bytes and writes of 4 at record 1 and 6 at record 3, the result is 10
        // before record 1, 14 before record 3 and 20 before record 4. Record i itself is not
        // counted, so the index of an fsync gives what that fsync covered.
        const auto init = initialSize_.find(inode);
        size_t n = init == initialSize_.end() ? 0 : init->second;
        for (long k = 0; k < i && static_cast<size_t>(k) < cut_; ++k) {
            const Record &r = at(static_cast<size_t>(k));
            if (r.op == Op::Write && r.inode == inode) n += r.bytes.size();
        }
        return n;
    }
    size_t lengthMade(int inode) const { return lengthBefore(inode, static_cast<long>(cut_)); }

private:
    const History &h_;
    size_t cut_;
    Tree base_;
    std::map<int, size_t> initialSize_;
    bool returned_ = false;
    long lastDirSync_ = kNone;
    long lastSync_ = kNone;
    std::map<int, long> lastFileSync_;
};

// One inode's choices in a state: the lengths its data may have, and the
// metadata it may show (one per choice).
struct InodeChoices {
    int inode;
    size_t minLength;
    size_t maxLength;
    // Needs at least one element, because enumerate reads the first for its first state.
    std::vector<Meta> metas;
    bool everyLength = true;  // else the shortest, one between and the longest
};

// The next length to take after n, or n when it was the last.
size_t nextLength(const InodeChoices &c, size_t n) {
    if (n >= c.maxLength) return n;
    if (c.everyLength) return n + 1;
    // Lengths 4 to 9 give 6 here, so the walk takes 4, 6 and 9. Lengths 4 to 5 give 4, which n has
    // already reached, so the walk goes straight to 5.
    const size_t between = c.minLength + (c.maxLength - c.minLength) / 2;
    return n < between ? between : c.maxLength;
}

// Whether the inode is named only by names other than watched.
bool unwatched(const std::map<std::string, int> &names, int inode, const std::string &watched) {
    // An empty watched makes no inode unwatched, while a watched name that is absent from the tree
    // makes every inode unwatched.
    if (watched.empty()) return false;
    const auto found = names.find(watched);
    return found == names.end() || found->second != inode;
}

// Counts like an odometer: an inode's length turns fastest, then its metadata, then the next inode
// in choices. One inode with lengths 2 to 4 and two metadata gives 3 * 2 = 6 states. Every inode
// in names must have an element in choices, since the search for it has no end test. An empty
// directory still gives one state, without entries.
size_t enumerate(const Cut &cut, const std::map<std::string, int> &names, const std::vector<InodeChoices> &choices,
                 const std::function<void(const CrashState &)> &visit) {
    // Every combination of every visible inode's length and metadata.
    std::vector<size_t> length(choices.size());
    std::vector<size_t> meta(choices.size(), 0);
    for (size_t i = 0; i < choices.size(); ++i) length[i] = choices[i].minLength;
    size_t visited = 0;
    for (;;) {
        CrashState s;
        s.cut = cut.size();
        s.returned = cut.returned();
        for (const auto &[name, inode] : names) {
            // Found by inode, so two names of one inode show the same length and metadata within a
            // state.
            size_t c = 0;
            while (choices[c].inode != inode) ++c;
            const Meta &m = choices[c].metas[meta[c]];
            s.entries.push_back(Entry{name, inode, length[c], m.mode, m.uid, m.gid});
        }
        // The state lives for this round only, so visit must copy what it wants to keep, and not
        // hold on to a pointer from find.
        visit(s);
        ++visited;
        size_t c = 0;
        for (; c < choices.size(); ++c) {
            if (length[c] < choices[c].maxLength) {
                length[c] = nextLength(choices[c], length[c]);
                break;
            }
            // The lengths are used up: they start again with the inode's next metadata, or, when
            // that is used up too, both are reset and the next inode moves on.
            length[c] = choices[c].minLength;
            if (meta[c] + 1 < choices[c].metas.size()) {
                ++meta[c];
                break;
            }
            meta[c] = 0;
        }
        // Every inode has wrapped round to its first choice, so all combinations have been
        // visited.
        if (c == choices.size()) break;
    }
    return visited;
}

// Names, data and metadata are lost independently in this model. The tree therefore gets namespace
// operations only and supplies just the names, while the lengths and metadata of each inode are
// worked out from its own last fsync.
size_t posixStates(const Cut &cut, const std::string &watched, const std::function<void(const CrashState &)> &visit) {
    std::vector<size_t> ns;
    for (size_t i = 0; i < cut.size(); ++i) {
        if (isNamespaceOp(cut.at(i).op)) ns.push_back(i);
    }
    // With namespace operations at records 0, 4 and 6 and a directory fsync at 5, two are durable,
    // so kept takes 2 and 3. Without a directory fsync it starts at 0.
    size_t durable = 0;
    while (durable < ns.size() && static_cast<long>(ns[durable]) < cut.lastDirSync()) ++durable;
    size_t visited = 0;
    // The directory's operations after its last fsync: any suffix of them lost.
    for (size_t kept = durable; kept <= ns.size(); ++kept) {
        Tree tree = cut.base();
        for (size_t k = 0; k < kept; ++k) tree.apply(cut.at(ns[k]));
        std::set<int> visible;
        for (const auto &[name, inode] : tree.names) visible.insert(inode);
        std::vector<InodeChoices> choices;
        for (int inode : visible) {
            const long synced = cut.lastFileSync(inode);
            // Without an fsync of the inode, synced is -1 and the shortest length is its initial
            // size, so initial bytes are never lost.
            InodeChoices c{inode, cut.lengthBefore(inode, std::max(synced, 0L)), cut.lengthMade(inode), {}};
            // The inode as made (or as it stood), then each change of its
            // mode or owner: those after its last fsync may be lost, a
            // suffix of them.
            Meta m = cut.base().meta.count(inode) != 0 ? cut.base().meta.at(inode) : Meta{};
            std::vector<Meta> steps;
            std::vector<long> at;
            if (cut.base().meta.count(inode) != 0) {
                steps.push_back(m);
                at.push_back(kNone);
            }
            for (size_t i = 0; i < cut.size(); ++i) {
                const Record &r = cut.at(i);
                if (r.inode != inode) continue;
                if (r.op == Op::Create) {
                    m = Meta{r.mode, r.uid, r.gid};
                    // A create starts the inode's metadata afresh, so no state may show a step
                    // from before it.
                    steps.clear();
                    at.clear();
                    steps.push_back(m);
                    at.push_back(static_cast<long>(i));
                } else if (isMetaOp(r.op)) {
                    applyMeta(m, r);
                    steps.push_back(m);
                    at.push_back(static_cast<long>(i));
                }
            }
            // Keeps metas from being empty. The list at stays empty then, but the loop below does
            // not read it when there is a single step.
            if (steps.empty()) steps.push_back(m);
            // Finds the last step that the fsync made durable. With a create at record 0, a mode
            // change at 2, an fsync at 3 and an owner change at 4, first becomes 1, and the inode
            // may show its metadata after record 2 or after record 4.
            size_t first = 0;
            while (first + 1 < steps.size() && at[first + 1] < synced) ++first;
            c.metas.assign(steps.begin() + static_cast<long>(first), steps.end());
            c.everyLength = !unwatched(tree.names, inode, watched);
            choices.push_back(c);
        }
        visited += enumerate(cut, tree.names, choices, visit);
    }
    return visited;
}

// Mode and owner changes share one order with the namespace operations here, so a single prefix
// length settles both the names and the metadata. Only the data lengths still vary within a
// prefix.
size_t ext4States(const Cut &cut, const std::string &watched, const std::function<void(const CrashState &)> &visit) {
    std::vector<size_t> journal;
    for (size_t i = 0; i < cut.size(); ++i) {
        if (isNamespaceOp(cut.at(i).op) || isMetaOp(cut.at(i).op)) journal.push_back(i);
    }
    // An fsync of any file or of the directory counts. With a create at record 0, a mode change at
    // 2, a file fsync at 3 and a rename at 4, two changes are durable and kept takes 2 and 3.
    size_t durable = 0;
    while (durable < journal.size() && static_cast<long>(journal[durable]) < cut.lastSync()) ++durable;
    size_t visited = 0;
    // One journal: a prefix of its changes, at least every one before an fsync.
    for (size_t kept = durable; kept <= journal.size(); ++kept) {
        Tree tree = cut.base();
        std::map<int, size_t> flushed;  // data flushed ahead of a replacing rename
        for (size_t k = 0; k < kept; ++k) {
            const Record &r = cut.at(journal[k]);
            // Must be looked up before apply, which takes the source name away.
            const int moved = r.op == Op::Rename && tree.names.count(r.name) != 0 ? tree.names.at(r.name) : -1;
            if (tree.apply(r) && moved >= 0) {
                // With 5 bytes written before the replacing rename and 3 after it, the file is at
                // least 5 and at most 8 bytes long in states that keep the rename. A prefix that
                // ends before the rename gets no such minimum.
                flushed[moved] = std::max(flushed[moved], cut.lengthBefore(moved, static_cast<long>(journal[k])));
            }
        }
        std::vector<InodeChoices> choices;
        std::set<int> visible;
        for (const auto &[name, inode] : tree.names) visible.insert(inode);
        for (int inode : visible) {
            size_t least = cut.lengthBefore(inode, std::max(cut.lastFileSync(inode), 0L));
            if (flushed.count(inode) != 0) least = std::max(least, flushed[inode]);
            const Meta m = tree.meta.count(inode) != 0 ? tree.meta.at(inode) : Meta{};
            choices.push_back(InodeChoices{inode, least, cut.lengthMade(inode), {m},
                                           !unwatched(tree.names, inode, watched)});
        }
        visited += enumerate(cut, tree.names, choices, visit);
    }
    return visited;
}

}  // namespace

const char *modelName(Model model) { return model == Model::Posix ? "posix" : "ext4-ordered"; }

// The pointer leads into entries, so it holds only as long as the state lives and its entries are
// unchanged; nullptr means the name is absent.
const Entry *CrashState::find(const std::string &name) const {
    for (const Entry &e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Inode numbers index data_, which grows to the highest number met; numbers in between hold empty
// strings.
History::History(std::vector<Record> records, std::vector<InitialFile> initial)
    : records_(std::move(records)), initial_(std::move(initial)) {
    for (const InitialFile &f : initial_) {
        if (data_.size() <= static_cast<size_t>(f.inode)) data_.resize(static_cast<size_t>(f.inode) + 1);
        // Assigned rather than appended, so an inode listed under two initial names has its bytes
        // once.
        data_[static_cast<size_t>(f.inode)] = f.bytes;
    }
    for (const Record &r : records_) {
        // A negative inode has no data and could not serve as an index.
        if (r.inode < 0) continue;
        if (data_.size() <= static_cast<size_t>(r.inode)) data_.resize(static_cast<size_t>(r.inode) + 1);
        if (r.op == Op::Write) data_[static_cast<size_t>(r.inode)] += r.bytes;
    }
}

// An inode number beyond the highest one met throws std::out_of_range.
const std::string &History::data(int inode) const { return data_.at(static_cast<size_t>(inode)); }

bool History::holds(const Entry &e, const std::string &bytes) const {
    // Compares in place, without the copy that bytes() makes. The lengths are tested first, so a
    // mere prefix of the wanted bytes does not match.
    return e.length == bytes.size() && data(e.inode).compare(0, e.length, bytes) == 0;
}

namespace {

// The state of a cut in which everything made had reached storage.
CrashState everythingKept(const History &h, size_t cut) {
    const Cut c(h, cut);
    Tree tree = c.base();
    for (size_t i = 0; i < cut; ++i) tree.apply(c.at(i));
    CrashState s;
    s.cut = cut;
    s.returned = c.returned();
    for (const auto &[n, inode] : tree.names) {
        const Meta m = tree.meta.count(inode) != 0 ? tree.meta.at(inode) : Meta{};
        s.entries.push_back(Entry{n, inode, c.lengthMade(inode), m.mode, m.uid, m.gid});
    }
    return s;
}

}  // namespace

CrashState History::final() const { return everythingKept(*this, records_.size()); }

std::vector<History::Version> History::versions(const std::string &name) const {
    std::vector<Version> out;
    const auto see = [&](const CrashState &s) {
        const Entry *e = s.find(name);
        Version v{e != nullptr, e != nullptr ? bytes(*e) : std::string()};
        // Compared with the latest version only, so contents that go from A to B and back to A
        // give three versions. An empty file and a missing one differ by present.
        if (out.empty() || out.back().present != v.present || out.back().bytes != v.bytes) out.push_back(v);
    };
    for (size_t cut = 0; cut <= records_.size(); ++cut) see(everythingKept(*this, cut));
    return out;
}

// The result counts visits, not distinct directories: neighbouring cuts can give the same entries,
// and each is visited with its own cut.
size_t forEachCrashState(const History &history, Model model, const std::string &watched,
                         const std::function<void(const CrashState &)> &visit) {
    size_t visited = 0;
    for (size_t cut = 0; cut <= history.records().size(); ++cut) {
        const Cut c(history, cut);
        visited += model == Model::Posix ? posixStates(c, watched, visit) : ext4States(c, watched, visit);
    }
    return visited;
}

// Later records move to lower indexes, so positions in the old list do not fit the new one.
std::vector<Record> without(const std::vector<Record> &records, Op op) {
    std::vector<Record> out;
    for (const Record &r : records) {
        if (r.op != op) out.push_back(r);
    }
    return out;
}

}  // namespace crash
}  // namespace sltest
