// The whole of ha.conf at once: read into and written from HA_CONF_INFO or a
// hash, the package's default restored, the remote node's keys cleaned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ha_base_internal.h"
#include "ha_conf_internal.h"
#include "vant/core/file.h"
#include "vant/core/hash.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/core/support.h"
#include "vant/ha/conf.h"

namespace {

constexpr char kFile[] = "conf";

using namespace ha_conf;

// Values looked up before a whole-file write are stale afterwards: the cache goes.
bool DropCache()
{
    if (unlink(HA_CONF_CACHE_PATH) == 0 || errno == ENOENT)
        return true;
    HA_WARN("Failed to remove " HA_CONF_CACHE_PATH ": %m");
    return false;
}

int WriteHash(SzHash *hash)
{
    if (VLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, kQuotedLine) <= 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}

// Empties every value of the live file, keeping its keys.
int EmptyValues()
{
    HashPtr hash(VLIBCSzHashAlloc(kHashSize));
    ListPtr keys(VLIBCSzListAlloc(kHashSize));
    if (!hash || !keys) {
        HA_ERR("Failed to alloc.");
        return -1;
    }
    SzHash *h = hash.release();
    int got = VLIBCFileGetPair(HA_CONF_PATH, &h);
    hash.reset(h);
    if (got < 0) {
        HA_ERR("Failed to get pair.");
        return -1;
    }
    SzList *l = keys.release();
    int listed = VLIBCSzHashEnumKey(hash.get(), &l);
    keys.reset(l);
    if (listed < 0) {
        HA_ERR("Failed to enum key.");
        return -1;
    }
    for (int i = 0; i < keys->count; ++i) {
        // A line the writers would refuse (" #x=1" reads as the key "#x") is
        // left as it stands: the writer keeps lines whose key it is not given.
        if (!vant_file::KeyIsWritable(keys->items[i])) {
            VLIBCSzHashRemoveKey(hash.get(), keys->items[i]);
            continue;
        }
        h = hash.release();
        int set = VLIBCSzHashSetValue(&h, keys->items[i], "");
        hash.reset(h);
        if (set < 0)
            HA_ERR("Failed to set hash key(%s) for empty string value.", keys->items[i]);
    }
    return WriteHash(hash.get());
}

// Copies the package's default over the live file through a temporary file
// beside it: only a whole copy replaces ha.conf, with the live file's owner and mode.
int CopyDefault()
{
    VLIBIAtomicFile temp;
    if (temp.Open(HA_CONF_PATH) != 0) {
        HA_ERR("Failed to copy ha.conf.");
        return -1;
    }
    // cp writes into the temporary file in place; the check of the inode makes
    // sure what is synced and renamed is what cp wrote.
    bool ok = VLIBCProcExec("/bin/cp", "-f", HA_CONF_DEFAULT_PATH, temp.TempPath()) == 0;
    struct stat held {
    }, named{};
    ok = ok && fstat(temp.Fd(), &held) == 0 && stat(temp.TempPath(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
    if (ok) {
        // The live file's owner and mode; the default's where there is no live file yet.
        struct stat live {};
        if (stat(HA_CONF_PATH, &live) != 0)
            ok = stat(HA_CONF_DEFAULT_PATH, &live) == 0;
        ok = ok && fchown(temp.Fd(), live.st_uid, live.st_gid) == 0 && fchmod(temp.Fd(), live.st_mode & 07777) == 0;
    }
    // Once renamed, ha.conf is the copy: the folder's sync is best effort.
    const VLIBIAtomicFile::Step step = ok ? temp.Commit() : VLIBIAtomicFile::kSync;
    if (step != VLIBIAtomicFile::kDone && step != VLIBIAtomicFile::kSyncFolder) {
        HA_ERR("Failed to copy ha.conf.");
        return -1;
    }
    return 0;
}

}  // namespace

int HAConfAllGet(HA_CONF_INFO *info)
{
    if (!info) {
        HA_BAD_ARG();
        return -1;
    }
    int found = 0;
    ForEachKey(true, [&](int type, int lan, const char *key) {
        char value[HA_CONF_VALUE_SIZE] = {};
        int n = VLIBCFileGetKeyValue(HA_CONF_PATH, key, value, sizeof(value), 0);
        if (n < 0 || n > static_cast<int>(sizeof(value))) {
            HA_ERR("Failed to get key:%s", key);
        } else if (n == 0) {
            if (IsPerLan(type))
                HA_ERR("There is no key:%s", key);
            else
                HA_DEBUG("There is no key:%s", key);
        } else {
            HAICopyCut(Field(info, type, lan), kKeys[type].width, value);
            ++found;
        }
        return true;
    });
    return found ? 0 : -1;
}

int HAConfAllSet(const HA_CONF_INFO *info)
{
    if (!info) {
        HA_BAD_ARG();
        return -1;
    }
    HashPtr hash(VLIBCSzHashAlloc(kHashSize));
    if (!hash) {
        HA_ERR("Failed to alloc");
        return -1;
    }
    bool all = ForEachKey(false, [&](int type, int lan, const char *key) {
        // A full field (the caller's) has no terminating zero: at most its width is taken.
        const char *field = Field(const_cast<HA_CONF_INFO *>(info), type, lan);
        std::string value(field, strnlen(field, kKeys[type].width));
        SzHash *h = hash.release();
        int set = VLIBCSzHashSetValue(&h, key, value.c_str());
        hash.reset(h);
        if (set < 0) {
            HA_ERR("Failed to set hash, key: %s, value: %s", key, value.c_str());
            return false;
        }
        return true;
    });
    if (!all || WriteHash(hash.get()) != 0)
        return -1;
    return DropCache() ? 0 : -1;
}

int HAConfHashSet(SzHash **hash, int type, const char *value, int index)
{
    if (!hash || !*hash || !value || static_cast<unsigned>(type) > static_cast<unsigned>(kLastRealType)) {
        HA_BAD_ARG();
        return -1;
    }
    char key[HA_CONF_KEY_SIZE];
    if (IsPerLan(type)) {
        if (index < 0) {
            HA_ERR("Invalid index: %d", index);
            return -1;
        }
        snprintf(key, sizeof(key), "%s%d", kKeys[type].name, index);
    } else {
        snprintf(key, sizeof(key), "%s", kKeys[type].name);
    }
    if (VLIBCSzHashSetValue(hash, key, value) < 0) {
        HA_ERR("Failed to set hash, key: %s, value: %s", key, value);
        return -1;
    }
    return 0;
}

int HAConfHashWrite(SzHash *hash)
{
    if (!hash) {
        HA_BAD_ARG();
        return -1;
    }
    if (WriteHash(hash) != 0)
        return -1;
    if (unlink(HA_CONF_CACHE_PATH) == 0)
        return 0;
    HA_WARN("Failed to remove " HA_CONF_CACHE_PATH ": %m");
    // No cache to drop is only worth the warning; a stale one left behind
    // would still be served, a failure as for the other whole-file writes.
    return errno == ENOENT ? 0 : -1;
}

int HAConfDefaultRestore()
{
    int result = VLIBCFileExist(HA_CONF_DEFAULT_PATH) ? CopyDefault() : EmptyValues();
    if (result != 0)
        return -1;
    return DropCache() ? 0 : -1;
}

int HAConfRemoteClean()
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_ERR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERR("failed to clean remote ip.");
        return -1;
    }
    for (int lan = 0; lan < HA_CONF_LAN_COUNT; ++lan) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, lan, "") != 0) {
            HA_ERR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}
