#include "platform/zip_module/zip_links.h"

#include "platform/byte_count_formatter.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

namespace ltf::zipmodule {

namespace {

// Links one path may go through, as many as the kernel follows.
constexpr int kMaxLinkHops = 40;

enum class Verdict : std::uint8_t {
    Unresolved,
    Resolving,
    Inside,
    Outside,
    Loop,
    TooLong,
    // Passed up while resolving, never kept: a loop back to a link being
    // resolved, a chain deeper than kMaxLinkHops, the budget spent.
    InLoop,
    TooDeep,
    OverBudget,
};

struct Link {
    std::string_view target; // held by the caller (or the resolver) for as long as the resolver lives
    int folder = 0;      // the node of the folder that holds it
    bool onDisk = false; // there before the archive's links (not made by it)
    Verdict verdict = Verdict::Unresolved;
    // Where it leads, once Inside: a node, whether the rest of the way is
    // missing, and how many links the way follows.
    int at = 0;
    bool missing = false;
    int hops = 0;
};

// Children looked up by a part of a target, without copying it.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

// A path below the root, met while resolving.
struct Node {
    enum class Kind : std::uint8_t { Folder, NotFolder, Link };
    int parent = 0;
    std::string path; // "" for the root
    Kind kind = Kind::Folder;
    int link = -1;
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> children;
};

// The tree below root as it will be once the archive's links are made: the
// folders and files on disk, links already there, and the links to make
// (by path).
class Resolver {
public:
    Resolver(int root, std::int64_t budget)
        : m_root(root)
        , m_budget(budget)
    {
        m_nodes.push_back(Node{});
    }

    // The target is not copied: it must outlive the resolver.
    int addLinkToMake(const std::string& path, std::string_view target)
    {
        const int index = int(m_links.size());
        m_links.push_back(Link{target});
        m_toMake.emplace(path, index);
        return index;
    }

    // The node of the folder at components, or -1 when it is no folder.
    int folder(const Components& components, std::size_t count)
    {
        int at = 0;
        for (std::size_t i = 0; i < count && at >= 0; ++i) {
            at = child(at, components[i]);
            if (m_nodes[std::size_t(at)].kind != Node::Kind::Folder)
                at = -1;
        }
        return at;
    }
    void setFolder(int link, int node) { m_links[std::size_t(link)].folder = node; }
    // A link that will not be made after all: nothing will stand there.
    void leaveOut(int link) { m_links[std::size_t(link)].verdict = Verdict::Outside; }

    // The final verdict on a link to make.
    Verdict check(int link)
    {
        int head = -1;
        const Verdict verdict = resolve(link, 0, &head);
        if (verdict == Verdict::TooDeep)
            return m_links[std::size_t(link)].verdict = Verdict::TooLong;
        return verdict;
    }

private:
    int child(int node, std::string_view name)
    {
        if (const auto found = m_nodes[std::size_t(node)].children.find(name); found != m_nodes[std::size_t(node)].children.end())
            return found->second;
        Node made;
        made.parent = node;
        made.path = m_nodes[std::size_t(node)].path;
        if (!made.path.empty())
            made.path += '/';
        made.path += name;
        if (const auto link = m_toMake.find(made.path); link != m_toMake.end()) {
            made.kind = Node::Kind::Link;
            made.link = link->second;
        } else {
            struct stat info {};
            if (::fstatat(m_root, made.path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))) {
                made.kind = Node::Kind::NotFolder;
            } else if (S_ISDIR(info.st_mode)) {
                made.kind = Node::Kind::Folder;
            } else {
                // A link already there: resolved like the others, though
                // it cannot be left out.
                char target[kMaxLinkTarget];
                const ssize_t length = ::readlinkat(m_root, made.path.c_str(), target, sizeof target);
                const std::size_t kept = length < 0 || std::size_t(length) >= kMaxLinkTarget ? 0 : std::size_t(length);
                made.kind = Node::Kind::Link;
                made.link = int(m_links.size());
                m_links.push_back(Link{m_onDiskTargets.emplace_back(target, kept), node, true});
            }
        }
        const int id = int(m_nodes.size());
        m_nodes.push_back(std::move(made));
        m_nodes[std::size_t(node)].children.emplace(std::string(name), id);
        return id;
    }

    Verdict resolve(int link, int depth, int* loopHead)
    {
        switch (m_links[std::size_t(link)].verdict) {
        case Verdict::Unresolved:
            break;
        case Verdict::Resolving:
            *loopHead = link;
            return Verdict::InLoop;
        default:
            return m_links[std::size_t(link)].verdict;
        }
        if (depth > kMaxLinkHops)
            return Verdict::TooDeep;
        m_links[std::size_t(link)].verdict = Verdict::Resolving;
        int head = -1;
        const Verdict verdict = walk(link, depth, &head);
        Link& resolved = m_links[std::size_t(link)];
        switch (verdict) {
        case Verdict::InLoop:
            // Every link between the one met again and here is on the loop.
            resolved.verdict = Verdict::Loop;
            if (head == link)
                return Verdict::Loop;
            *loopHead = head;
            return Verdict::InLoop;
        case Verdict::TooDeep:
        case Verdict::OverBudget:
            resolved.verdict = Verdict::Unresolved; // decided from where the walk began
            return verdict;
        default:
            resolved.verdict = verdict;
            return verdict;
        }
    }

    // Follows the link's target from its folder; a link met on the way is
    // resolved first.  A name that is missing or not a folder may still
    // become one later, so no ".." may follow it.  Every part of the target
    // costs a step, "." and empty ones too, and no step costs more than a
    // name's length: the budget bounds the time.
    Verdict walk(int index, int depth, int* loopHead)
    {
        const std::string_view target = m_links[std::size_t(index)].target;
        if (target.empty() || target.front() == '/')
            return Verdict::Outside;
        int at = m_links[std::size_t(index)].folder;
        bool missing = false;
        int hops = 0;
        for (std::size_t start = 0; start <= target.size();) {
            const std::size_t slash = std::min(target.find('/', start), target.size());
            const std::string_view part = target.substr(start, slash - start);
            start = slash + 1;
            if (++m_steps > m_budget)
                return Verdict::OverBudget;
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (missing || at == 0)
                    return Verdict::Outside;
                at = m_nodes[std::size_t(at)].parent;
                continue;
            }
            // A part longer than a name can be names nothing: no lookup
            // (each step costs no more than a name's length).
            if (missing || part.size() > NAME_MAX) {
                missing = true;
                continue;
            }
            const int next = child(at, part);
            const Node& node = m_nodes[std::size_t(next)];
            if (node.kind == Node::Kind::Folder) {
                at = next;
                continue;
            }
            if (node.kind == Node::Kind::NotFolder) {
                missing = true;
                continue;
            }
            const int other = node.link;
            const Verdict verdict = resolve(other, depth + 1, loopHead);
            const Link& met = m_links[std::size_t(other)];
            if (verdict == Verdict::Inside) {
                hops += 1 + met.hops;
                if (hops >= kMaxLinkHops)
                    return Verdict::TooLong;
                at = met.at;
                missing = met.missing;
            } else if (verdict == Verdict::InLoop || verdict == Verdict::TooDeep || verdict == Verdict::OverBudget || met.onDisk) {
                return verdict;
            } else {
                missing = true; // left out: nothing will stand there
            }
        }
        Link& link = m_links[std::size_t(index)];
        link.at = at;
        link.missing = missing;
        link.hops = hops;
        return Verdict::Inside;
    }

    int m_root;
    std::int64_t m_budget;
    std::int64_t m_steps = 0;
    std::vector<Node> m_nodes;
    std::vector<Link> m_links;
    std::deque<std::string> m_onDiskTargets; // of the links already there (a deque never moves them)
    std::unordered_map<std::string, int> m_toMake;
};

QString why(Verdict verdict, const std::string& target)
{
    switch (verdict) {
    case Verdict::Loop:
        return QStringLiteral("the link is part of a loop of links (to %1)").arg(display(target));
    case Verdict::TooLong:
        return QStringLiteral("the link goes through more than %1 links (to %2)").arg(kMaxLinkHops).arg(display(target));
    default:
        return QStringLiteral("the link leads outside the folder (to %1)").arg(display(target));
    }
}

// Why the kernel, resolving path below root, would leave it or give up;
// empty when it stays inside (or is dangling), nothing when the kernel
// cannot tell (before Linux 5.6).
std::optional<QString> kernelVerdict(int root, const std::string& path, const std::string& target)
{
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        ::close(int(fd));
        return QString();
    }
    if (errno == ENOSYS)
        return std::nullopt;
    if (errno == EXDEV)
        return why(Verdict::Outside, target);
    if (errno == ELOOP)
        return why(Verdict::TooLong, target);
    return QString();
}

} // namespace

void makeLinks(zip_t* zip, const std::vector<const Member*>& links, int root, const ZipArchive::UnzipOptions& options,
               Result* result)
{
    auto skip = [result](const std::string& name, const QString& why) {
        result->skipped << QStringLiteral("%1: %2").arg(display(name), why);
    };
    const QString unmakeable = QStringLiteral("the link cannot be made there");
    // One per link, never moved once read: the resolver refers to the
    // targets held here.  The link's own path is split again where needed
    // rather than held split.
    struct Planned {
        const Member* member;
        std::string target;
        int link = -1;
        bool leftOut = false;
    };
    auto parentOf = [root](const Member& member, Result* failed) {
        const Components components = member.components();
        return openFolder(root, components, components.size() - 1, failed);
    };

    // The targets, within their budget of bytes, and the folders that will
    // hold the links.
    std::vector<Planned> planned;
    std::set<std::string> paths;
    std::int64_t targetBytes = 0;
    for (const Member* member : links) {
        std::string target;
        const bool intact = readMember(zip, *member, kMaxLinkTarget, [&](const char* data, std::size_t length) {
            target.append(data, length);
            return true;
        });
        targetBytes += std::int64_t(target.size());
        if (targetBytes > options.maxLinkTargetBytes) {
            *result = failure(QStringLiteral("The archive's links have targets of more than %1 together; it was not unpacked")
                                  .arg(ByteCountFormatter::stringFromByteCount(options.maxLinkTargetBytes)));
            return;
        }
        if (!intact) {
            skip(member->name, QStringLiteral("the link is damaged or too long"));
            continue;
        }
        if (target.find('\0') != std::string::npos) {
            skip(member->name, QStringLiteral("the link's target holds a NUL character (to %1)").arg(display(target)));
            continue;
        }
        if (!paths.insert(member->path).second) {
            skip(member->name, QStringLiteral("a second link of the same name"));
            continue;
        }
        Result failed;
        if (!parentOf(*member, &failed).valid()) {
            skip(member->name, unmakeable);
            continue;
        }
        planned.push_back({member, std::move(target)});
    }
    paths.clear();

    // Each slot cleared (a folder there keeps the link out), then every
    // link resolved against the tree as it will be.
    Resolver resolver(root, options.maxLinkSteps);
    for (Planned& plan : planned) {
        Result failed;
        const UniqueFd parent = parentOf(*plan.member, &failed);
        if (!parent.valid() || !clearSlot(parent.get(), plan.member->components().back())) {
            skip(plan.member->name, unmakeable);
            plan.leftOut = true;
            continue;
        }
        plan.link = resolver.addLinkToMake(plan.member->path, plan.target);
    }
    for (Planned& plan : planned) {
        if (plan.leftOut)
            continue;
        const Components components = plan.member->components();
        const int folder = resolver.folder(components, components.size() - 1);
        if (folder < 0) {
            resolver.leaveOut(plan.link);
            skip(plan.member->name, unmakeable);
            plan.leftOut = true;
            continue;
        }
        resolver.setFolder(plan.link, folder);
    }
    for (Planned& plan : planned) {
        if (plan.leftOut)
            continue;
        const Verdict verdict = resolver.check(plan.link);
        if (verdict == Verdict::OverBudget) {
            *result = failure(QStringLiteral("The archive's links take more than %1 steps to check; it was not unpacked")
                                  .arg(options.maxLinkSteps));
            return;
        }
        if (verdict != Verdict::Inside) {
            skip(plan.member->name, why(verdict, plan.target));
            plan.leftOut = true;
        }
    }

    // Made in the archive's order, then checked once more by the kernel.
    std::vector<const Planned*> made;
    for (const Planned& plan : planned) {
        if (plan.leftOut)
            continue;
        Result failed;
        const UniqueFd parent = parentOf(*plan.member, &failed);
        if (!parent.valid() || ::symlinkat(plan.target.c_str(), parent.get(), plan.member->components().back().c_str()) != 0) {
            skip(plan.member->name, unmakeable);
            continue;
        }
        made.push_back(&plan);
    }
    for (const Planned* plan : made) {
        const std::optional<QString> refused = kernelVerdict(root, plan->member->path, plan->target);
        if (!refused)
            break;
        if (!refused->isEmpty()) {
            ::unlinkat(root, plan->member->path.c_str(), 0);
            skip(plan->member->name, *refused);
        }
    }
}

} // namespace ltf::zipmodule
