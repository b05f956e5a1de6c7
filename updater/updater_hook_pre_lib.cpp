// The HA pre-hook and the key vault's re-key.
#include "updater_hook_pre_lib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "updater_child.h"
#include "updater_codes.h"
#include "updater_hook.h"
#include "updater_log.h"
#include "vant/core.h"
#include "vant/core/fixed_path.h"
#include "vant/core/owners.h"
#include "vant/ha/ha.h"
#include "vant/platform.h"

const char UPDT_PRE_HOOK_HA_SED[] = R"sed(/"STRUCT  ")/i\
"UPDT_PRE")\
	log "[UPDT_PRE]"\
	{\
		name=$($HA_PREFIX/sbin/vantha --local-name)\
		until { [ -e "/user@example.com" ] || [ -e "/upd@te_passv.pat" ]; } && /bin/crm status | grep standby | grep -q "\\<$name\\>"; do\
			sleep 1\
		done\
		count=0\
		while :; do\
			[ -e /tmp/ha/ha_remote_busy ] && rm -f /tmp/ha/ha_remote_busy\
			count=$((count + 1))\
			sleep 1\
			if [ "$count" -ge 10 ]; then\
				/bin/crm status | grep Online | grep -q "\\<$name\\>" && break\
				count=0\
			fi\
		done\
	}&\
	;;)sed";

namespace {

const char kFile[] = "updater_hook_pre_lib";

constexpr const char *kVantha = "/usr/vant/vantha/sbin/vantha";
constexpr const char *kEventFolder = "/tmp/ha";
constexpr const char *kEventScript = "/tmp/ha/handle_ais.sh";
constexpr const char *kTwinfoldInfo = "/var/packages/Twinfold/INFO";
constexpr const char *kMessage = "UPDT_PRE";
constexpr size_t kStatusSize = 64;
constexpr size_t kTextSize = 1024;

// The packages' private copies of the PKI library, deleted once the vault is current.
constexpr const char *kPkiLibraryCopies[] = {
    "/var/packages/Cratehold/target/lib/libvantpki.so",
    "/var/packages/Cratehold/target/lib/libvantpki.so.6",
    "/var/packages/Hypervale/target/lib/libvantpki.so",
    "/var/packages/Hypervale/target/lib/libvantpki.so.6",
    "/var/packages/Postwick-Server/target/lib/libvantpki.so",
    "/var/packages/Postwick-Server/target/lib/libvantpki.so.6",
    "/var/packages/QuickferryServer/target/lib/libvantpki.so",
    "/var/packages/QuickferryServer/target/lib/libvantpki.so.6",
};

// vantha's answer to one option, as a stream.
FILE *AskVantha(const char *option) { return VLIBCProcPopen(kVantha, "r", option, static_cast<const char *>(nullptr)); }

// The first word of the stream into buf; false when there is none, or when it
// fills the buffer (it may have been longer).
bool ReadWord(FILE *stream, char *buf, size_t size)
{
    if (!stream)
        return false;
    char format[16];
    snprintf(format, sizeof(format), "%%%zus", size - 1);
    buf[0] = '\0';
    if (fscanf(stream, format, buf) != 1)
        return false;
    return strlen(buf) < size - 1;
}

// The first line of the stream into buf without its line end; false when there
// is none, when it is empty, or when it fills the buffer without its line end.
bool ReadLine(FILE *stream, char *buf, size_t size)
{
    if (!stream || !VLIBCProcFgets(buf, static_cast<int>(size), stream))
        return false;
    size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n')
        buf[--len] = '\0';
    else if (len == size - 1)
        return false;
    return len > 0;
}

// snprintf that refuses to cut: false when the text does not fit.
bool Format(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool Format(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// A private folder of ours (mkdtemp, mode 0700) beside the event script,
// removed with what is left in it.
class PrivateFolder {
  public:
    PrivateFolder() : path_(std::string(kEventFolder) + "/.handle_ais.XXXXXX")
    {
        if (!mkdtemp(path_.data()))
            path_.clear();
    }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    ~PrivateFolder()
    {
        if (path_.empty())
            return;
        if (DIR *dir = opendir(path_.c_str())) {
            while (const dirent *entry = readdir(dir))
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    unlinkat(dirfd(dir), entry->d_name, 0);
            closedir(dir);
        }
        rmdir(path_.c_str());
    }
    bool Made() const { return !path_.empty(); }
    std::string Path(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Copies the open file to a fresh file of ours at path (exclusive create, no
// link followed) with mode; false when any step fails.
bool CopyTo(int from, const std::string &path, mode_t mode)
{
    VLIBIFd to(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    return to.Valid() && fchmod(to.Get(), mode) == 0 && VLIBICopyFd(from, to.Get()) == 0 && to.Close() == 0;
}

// Inserts the UPDT_PRE branch into the HA event script. The script is taken
// only from root's /tmp/ha (no one else may write there) and only as a
// regular file of root's: the edit is made on a copy of ours in a private
// folder, which then replaces the script by rename. What another user put
// there, or a FIFO, link or folder, is refused and never reaches the peer.
bool EditEventScript()
{
    if (VLIBCFixedDir(kEventFolder, 0755) != 0) {
        UPDT_LOG("Refused %s: %s", kEventFolder, strerror(errno));
        return false;
    }
    VLIBIFd script(VLIBCFixedOpenRead(kEventScript, O_CLOEXEC));
    struct stat st {};
    if (!script.Valid() || fstat(script.Get(), &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid())) {
        UPDT_LOG("Refused %s: %s", kEventScript, script.Valid() ? "not root's" : strerror(errno));
        return false;
    }
    PrivateFolder folder;
    const std::string copy = folder.Path("handle_ais.sh");
    if (!folder.Made() || !CopyTo(script.Get(), copy, st.st_mode & 07777)) {
        UPDT_LOG("Failed to copy %s: %s", kEventScript, strerror(errno));
        return false;
    }
    // Only a failure to run sed counts; its exit status is not looked at.
    if (UPDTRun(UPDT_FORK_TOOL, "/bin/sed", "-i", UPDT_PRE_HOOK_HA_SED, copy.c_str()) < 0)
        return false;
    if (rename(copy.c_str(), kEventScript) != 0) {
        UPDT_LOG("Failed to replace %s: %s", kEventScript, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int UPDTPreHookHA()
{
    // Only the active node of a running pair; with the Twinfold package the pair
    // is its business: this hook serves the HA under /usr/vant/vantha.
    if (HAIsRunning() != 1 || HAIsRoleActive() != 1 || access(kTwinfoldInfo, F_OK) == 0)
        return UPDT_OK;

    {
        char status[kStatusSize] = {};
        VLIBIPipe stream(AskVantha("--status"));
        if (!ReadWord(stream.get(), status, sizeof(status))) {
            UPDT_LOG("Failed to get HA status");
            return UPDT_FAILED;
        }
        if (strcmp(status, "healthy") != 0) {
            UPDT_LOG("HA is not healthy(%s), skip run pre hook", status);
            return UPDT_OK;
        }
    }
    char name[kTextSize] = {};
    {
        VLIBIPipe stream(AskVantha("--remote-name"));
        if (!ReadWord(stream.get(), name, sizeof(name)) || name[0] == '\0') {
            UPDT_LOG("Failed to get remote host name");
            return UPDT_FAILED;
        }
    }
    char address[kTextSize] = {};
    VLIBIPipe addressStream(AskVantha("--remote-drbdip"));
    if (!ReadLine(addressStream.get(), address, sizeof(address))) {
        UPDT_LOG("Failed to get remote drbd ip");
        return UPDT_FAILED;
    }

    // The peer's name and address stay one argument each: no shell on this road.
    if (!EditEventScript()) {
        UPDT_LOG("Failed to sed file: %s", kEventScript);
        return UPDT_FAILED;
    }
    char destination[kTextSize];
    if (!Format(destination, sizeof(destination), "root@%s::vantha_root", address)) {
        UPDT_LOG("rsync destination does not fit %zu bytes", sizeof(destination));
        UPDT_LOG("Failed to sync the updated handle ais file to remote");
        return UPDT_FAILED;
    }
    if (UPDTRun(UPDT_FORK_TOOL, "/usr/bin/rsync", "--port=874", "-ltsRcp",
                "--password-file=/usr/vant/vantha/etc/confsync/rsync.pw", kEventScript, destination) != 0) {
        UPDT_LOG("Failed to sync the updated handle ais file to remote");
        return UPDT_FAILED;
    }
    char node[kTextSize], message[kTextSize];
    if (!Format(node, sizeof(node), "--node=%s", name) || !Format(message, sizeof(message), "--mesg=%s", kMessage)) {
        UPDT_LOG("crm_node argument does not fit %zu bytes", sizeof(node));
        UPDT_LOG("Failed to send ais to remote");
        return UPDT_FAILED;
    }
    if (UPDTRun(UPDT_FORK_TOOL, "/bin/crm_node", node, message) < 0) {
        UPDT_LOG("Failed to send ais to remote");
        return UPDT_FAILED;
    }
    return UPDT_OK;
}

int UpdateVantPKIVaultKey()
{
    if (sodium_init() == -1)
        return UPDT_FAILED;
    int result = UPDT_FAILED;
    if (!VaultOpen()) {
        UPDT_LOG("UpdateVantPKIVaultKey fail (open)");
    } else if (VaultIsNewKey()) {
        UPDT_LOG("new vault, skip update");
        result = UPDT_OK;
    } else {
        unsigned char payload[VAULT_PAYLOAD_SIZE] = {};
        if (!VaultLoadLegacy(payload, sizeof(payload))) {
            UPDT_LOG("UpdateVantPKIVaultKey fail (load)");
        } else if (!VaultFlush(payload, sizeof(payload))) {
            UPDT_LOG("UpdateVantPKIVaultKey fail (flush)");
        } else {
            for (const char *copy : kPkiLibraryCopies)
                unlink(copy);
            result = UPDT_OK;
        }
        sodium_memzero(payload, sizeof(payload));
    }
    if (!VaultClose())
        UPDT_LOG("UpdateVantPKIVaultKey fail (close)");
    return result;
}
