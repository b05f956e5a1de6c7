// The progress, message and history files: the in-place writer under an
// exclusive lock and its retry rule, and the three writers.
#include "updater_state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "updater_log.h"
#include "vant/core.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

// Writes text from the first byte of path under an exclusive, non-blocking
// flock. The file sits under a world-writable /tmp and we run as root: a
// regular file of root's is written in place, a link is not followed, and
// what another user put there (a file, link, FIFO or socket) is replaced by a
// file of our own (mode 0644 less the umask). With truncate set the file is
// cut to the text written.
int WriteLockedFile(const char *path, const char *text, int retry, bool truncate)
{
    if (path == nullptr || text == nullptr)
        return -1;
    VLIBIFd owner(VLIBCFixedOpenWrite(path, O_RDWR | O_NOFOLLOW, 0644));
    if (!owner.Valid())
        return -1;
    const int fd = owner.Get();

    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && !retry)
        return -2;
    // Try again at once, then sleep after each refused attempt.
    for (int i = 0; !locked && i < UPDT_LOCK_RETRIES; ++i) {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) {
            const timespec pause{0, static_cast<long>(UPDT_LOCK_RETRY_SLEEP_US) * 1000};
            VLIBCWait(&pause);
        }
    }
    if (!locked)
        return -2;

    int result = 0;
    const size_t len = strlen(text);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, text + done, len - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = -3;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (result == 0 && truncate && ftruncate(fd, static_cast<off_t>(len)) != 0)
        result = -3;
    flock(fd, LOCK_UN);
    return result;
}

// A text for a person as a value between double quotes of the message file, which
// the readers take up to the next '"' and sh sources: a line end becomes a blank
// and the characters that would end the value or that sh expands there get
// harmless look-alikes, so that the whole text is shown.
std::string MessageValue(const char *text)
{
    std::string value(text);
    for (char &c : value) {
        switch (c) {
        case '"':
        case '`': c = '\''; break;
        case '\r':
        case '\n': c = ' '; break;
        case '$': c = '%'; break;
        case '\\': c = '/'; break;
        default: break;
        }
    }
    return value;
}

}  // namespace

int UPDTWriteLockedFile(const char *path, const char *text, int retry)
{
    return WriteLockedFile(path, text, retry, false);
}

int UPDTSetProgress(char stage, int value)
{
    if (value > 100)
        value = 100;
    // Room for any int: the values written lie between -61 and 100.
    char line[24];
    snprintf(line, sizeof(line), "%c:%d:      ", stage, value);
    return UPDTWriteLockedFile(UPDT_PROGRESS_FILE, line, 1);
}

int UPDTSetMessage(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr)
        return -1;
    char line[1024];
    snprintf(line, sizeof(line), "%s=\"%s\"", key, MessageValue(value).c_str());
    // Cut to what was written, so a shorter message leaves no tail of an older one.
    return WriteLockedFile(UPDT_MESSAGE_FILE, line, 1, true);
}

void UPDTSetExtraMessage(const char *text)
{
    const std::string value = text ? MessageValue(text) : std::string();
    if (VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, text ? value.c_str() : nullptr, UPDT_MESSAGE_FORMAT) <
        0) {
        UPDT_LOG("Failed to VLIBCFileSetKeyValue[%s]", VantErrText().text);
    }
}

void UPDTResetMessage()
{
    // Removed first: the writer then creates the file anew, exclusively and without following a link.
    if (unlink(UPDT_MESSAGE_FILE) != 0 && errno != ENOENT)
        UPDT_LOG("fail to remove %s, errno = %d, %s", UPDT_MESSAGE_FILE, errno, strerror(errno));
    UPDTSetExtraMessage("");
}

void UPDTWriteHistory(const char *message)
{
    if (message == nullptr)
        return;
    const size_t size = strlen(message) + 24;
    VLIBIOwnedText line(static_cast<char *>(malloc(size)));
    if (!line)
        return;

    char stamp[64] = {};
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    snprintf(line.get(), size, "%s\t%s", stamp, message);
    VLIBCErrorLogSet(UPDT_HISTORY_FILE, line.get());
}
