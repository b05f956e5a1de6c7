// The root's own network: loopback up in the root's network namespace, and the
// veth pairs asked for with --veth (one end named and addressed as the appliance's
// interface, the other end "vpeerN"), both ends up. Plain rtnetlink requests.
#include "approot.h"

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace approot {
namespace {

// One rtnetlink request under construction: header, ifinfomsg, attributes.
class NlRequest {
  public:
    // The length covers the header plus the ifinfomsg, which is already zero because buf_ is
    // zero-initialised. Every request asks for an ACK. The shared seq_ gives each request its own
    // number, so Send can pick out the matching reply.
    NlRequest(uint16_t type, uint16_t flags)
    {
        hdr()->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        hdr()->nlmsg_type = type;
        hdr()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        hdr()->nlmsg_seq = ++seq_;
    }
    nlmsghdr *hdr() { return reinterpret_cast<nlmsghdr *>(buf_); }
    ifinfomsg *info() { return static_cast<ifinfomsg *>(NLMSG_DATA(hdr())); }
    // Appends one attribute; returns its offset (for Nest/End).
    size_t Add(uint16_t type, const void *data, size_t len)
    {
        // The attribute goes at the aligned end of the message; rta_len is unpadded, but nlmsg_len
        // advances by the padded size. For "lo", len 3 gives RTA_LENGTH 7, padded to 8. Anything
        // past the 1024-byte buffer dies.
        size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
        size_t total = RTA_LENGTH(len);
        if (at + RTA_ALIGN(total) > sizeof(buf_))
            Die("netlink request too long");
        auto *rta = reinterpret_cast<rtattr *>(buf_ + at);
        rta->rta_type = type;
        rta->rta_len = static_cast<unsigned short>(total);
        if (len)
            memcpy(RTA_DATA(rta), data, len);
        hdr()->nlmsg_len = static_cast<uint32_t>(at + RTA_ALIGN(total));
        return at;
    }
    size_t AddString(uint16_t type, const std::string &s) { return Add(type, s.c_str(), s.size() + 1); }
    // An empty attribute header whose length End later stretches over everything appended after
    // it. Nests must be ended innermost first.
    size_t Nest(uint16_t type) { return Add(type, nullptr, 0); }
    void End(size_t at)
    {
        reinterpret_cast<rtattr *>(buf_ + at)->rta_len = static_cast<unsigned short>(hdr()->nlmsg_len - at);
    }
    // Reserves room for a nested ifinfomsg (the veth peer's).
    void AddInfo()
    {
        // Appended raw, not as an attribute, so the peer's ifinfomsg directly follows the
        // VETH_INFO_PEER header, ahead of the peer's IFLA_IFNAME.
        size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
        memset(buf_ + at, 0, sizeof(ifinfomsg));
        hdr()->nlmsg_len = static_cast<uint32_t>(at + NLMSG_ALIGN(sizeof(ifinfomsg)));
    }

    // Sends the request and waits for its acknowledgement; errno is set on failure.
    bool Send()
    {
        // A new socket for each request, closed before returning.
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0)
            return false;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        bool ok = sendto(fd, buf_, hdr()->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) ==
                  static_cast<ssize_t>(hdr()->nlmsg_len);
        int err = ok ? 0 : errno;
        // Reads until an NLMSG_ERROR with this request's sequence number arrives, skipping every
        // other message and retrying on EINTR. Error 0 is the ACK; a negative error is the negated
        // errno.
        while (ok) {
            alignas(nlmsghdr) char reply[8192];
            ssize_t n = recv(fd, reply, sizeof(reply), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                err = errno;
                break;
            }
            auto *h = reinterpret_cast<nlmsghdr *>(reply);
            int left = static_cast<int>(n);
            bool acked = false;
            for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != seq_ || h->nlmsg_type != NLMSG_ERROR)
                    continue;
                int code = static_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
                ok = code == 0;
                err = -code;
                acked = true;
            }
            if (acked)
                break;
        }
        close(fd);
        // Restored after close() so the caller's Die sees the request's error.
        errno = err;
        return ok;
    }

  private:
    alignas(nlmsghdr) char buf_[1024] = {};
    static inline uint32_t seq_ = 0;
};

void SetUp(const std::string &name)
{
    // The change mask holds only IFF_UP, so other interface flags stay as they are. The interface
    // is picked by name.
    NlRequest req(RTM_NEWLINK, 0);
    req.info()->ifi_family = AF_UNSPEC;
    req.info()->ifi_flags = IFF_UP;
    req.info()->ifi_change = IFF_UP;
    req.AddString(IFLA_IFNAME, name);
    if (!req.Send())
        Die("bring up " + name);
}

bool ParseMac(const std::string &text, unsigned char mac[6])
{
    unsigned v[6];
    char end = 0;
    // The trailing %c catches extra text: "…:ff x" converts 7 items and is rejected. %2x takes one
    // or two hex digits, so "a:b:c:d:e:f" is accepted.
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<unsigned char>(v[i]);
    return true;
}

void AddVeth(const std::string &name, const std::string &mac_text, const std::string &peer)
{
    // IFNAMSIZ counts the terminating NUL, so the name can have at most IFNAMSIZ-1 characters.
    if (name.empty() || name.size() >= IFNAMSIZ)
        Die("--veth: bad interface name '" + name + "'");
    // NLM_F_EXCL makes the request fail if an interface with this name already exists.
    NlRequest req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    req.info()->ifi_family = AF_UNSPEC;
    req.AddString(IFLA_IFNAME, name);
    if (!mac_text.empty()) {
        unsigned char mac[6];
        if (!ParseMac(mac_text, mac)) {
            errno = EINVAL;
            Die("--veth " + name + ": bad MAC address '" + mac_text + "'");
        }
        req.Add(IFLA_ADDRESS, mac, sizeof(mac));
    }
    // Layout: LINKINFO{KIND "veth", INFO_DATA{VETH_INFO_PEER{ifinfomsg, IFNAME peer}}}. The End
    // calls close these in reverse order.
    size_t linkinfo = req.Nest(IFLA_LINKINFO);
    req.AddString(IFLA_INFO_KIND, "veth");
    size_t data = req.Nest(IFLA_INFO_DATA);
    size_t peer_at = req.Nest(VETH_INFO_PEER);
    req.AddInfo();
    req.AddString(IFLA_IFNAME, peer);
    req.End(peer_at);
    req.End(data);
    req.End(linkinfo);
    if (!req.Send())
        Die("create veth pair " + name + "/" + peer);
}

}  // namespace

void SetupNetwork(const Options &opt)
{
    SetUp("lo");
    int n = 0;
    for (const auto &[name, mac] : opt.veth) {
        // Peers are numbered by position, so the first --veth gets vpeer0. Both ends are brought
        // up after creation.
        std::string peer = "vpeer" + std::to_string(n++);
        AddVeth(name, mac, peer);
        SetUp(name);
        SetUp(peer);
    }
}

}  // namespace approot
