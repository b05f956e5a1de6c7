// cache_expand: grows a running flashcache device-mapper device after its
// backing disk has been enlarged. Checks the sizes, then suspends the device,
// loads a table whose length is the disk's new size and resumes it, all
// through dmsetup run by the shell.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kCommandSize = 8192;  // command texts and their escaped parts
constexpr size_t kPathSize = 512;      // the device-mapper path of the cache
constexpr const char *kTestMarker = "/tmp/flashcache-expand-fail";
constexpr const char *kMapperDir = "/dev/mapper";
constexpr int kTableLastField = 4;

const char *g_prog = "cache_expand";

// The test marker counts only as a regular file (a link is not followed) of
// root's or the caller's: whatever another user puts in /tmp under its name
// cannot make the tool fail.
bool TestMarkerExists()
{
    struct stat st {};
    return lstat(kTestMarker, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
}

[[noreturn]] void Usage()
{
    fprintf(stderr, "%s [-v] -p [back|thru|around] [-n] cachedev ssd_devname disk_devname\n", g_prog);
    fprintf(stderr, "\t-p: Cache mode\n");
    fprintf(stderr, "\t-n: New 64KB driver\n");
    exit(1);
}

// Writes a backslash before every character of src, so that the shell reads
// the word back unchanged. Returns 0 when all of it fits in out (twice the
// length plus one byte); otherwise stops after the last pair that leaves room
// for the NUL and returns -1. A newline cannot be escaped this way (the shell
// drops a backslash-newline pair), so it stops there and fails too.
int escape_shell_arg(const char *src, char *out, size_t outlen)
{
    if (src == nullptr || out == nullptr || outlen == 0)
        return -1;
    size_t o = 0;
    for (const char *s = src; *s != '\0'; ++s) {
        if (*s == '\n' || outlen - o < 3) {
            out[o] = '\0';
            return -1;
        }
        out[o++] = '\\';
        out[o++] = *s;
    }
    out[o] = '\0';
    return 0;
}

// Size of a block device in 512-byte sectors: 0 on success, 1 on failure.
int get_dev_sectors(const char *path, uint64_t *psize)
{
    if (path == nullptr || psize == nullptr) {
        fprintf(stderr, "Incorrect parameter: path=%p psize=%p", static_cast<const void *>(path),
                static_cast<void *>(psize));
        return 1;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "%s: Failed to open %s\n", g_prog, path);
        return 1;
    }
    uint64_t bytes = 0;
    const int rc = ioctl(fd, BLKGETSIZE64, &bytes);
    close(fd);
    if (rc != 0) {
        fprintf(stderr, "%s: Cannot get disk size %s\n", g_prog, path);
        return 1;
    }
    *psize = bytes / 512;
    return 0;
}

// Runs a command line through the shell. 0 on success; otherwise the
// command's exit code, or the low byte of system()'s result when it did not
// exit normally (255 when no command could be started).
int RunCommand(const char *command)
{
    fflush(stdout);
    const int status = system(command);
    if (status == -1)
        return 255;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return status & 0xFF;
}

}  // namespace

int main(int argc, char **argv)
{
    if (TestMarkerExists()) {
        fprintf(stderr, "Test expansion failed");
        return 1;
    }
    if (argc > 0 && argv[0] != nullptr)
        g_prog = argv[0];

    int mode = 0;
    const char *mode_name = "";
    int new_driver = 0;
    int verbose = 0;
    int c;
    while ((c = getopt(argc, argv, "np:vh")) != -1) {
        switch (c) {
        case 'p':
            if (strcmp(optarg, "back") == 0) {
                mode = 1;
                mode_name = "WRITE_BACK";
            } else if (strcmp(optarg, "thru") == 0 || strcmp(optarg, "through") == 0) {
                mode = 2;
                mode_name = "WRITE_THROUGH";
            } else if (strcmp(optarg, "around") == 0) {
                mode = 3;
                mode_name = "WRITE_AROUND";
            } else {
                Usage();
            }
            break;
        case 'n': new_driver = 1; break;
        case 'v': verbose = 1; break;
        default: Usage();
        }
    }
    if (mode == 0 || argc - optind < 3)
        Usage();
    const char *cachedev = argv[optind];
    const char *ssd_devname = argv[optind + 1];
    const char *disk_devname = argv[optind + 2];

    printf("Do expansion: cachedev %s, ssd_devname %s, disk_devname %s cache mode %s new driver %d\n", cachedev,
           ssd_devname, disk_devname, mode_name, new_driver);

    uint64_t disk_size = 0;
    if (get_dev_sectors(disk_devname, &disk_size) != 0) {
        fprintf(stderr, "Can't get size of the disk (%s)!", disk_devname);
        return 1;
    }
    char mapper_path[kPathSize];
    uint64_t cache_size = 0;
    const int path_len = snprintf(mapper_path, sizeof(mapper_path), "%s/%s", kMapperDir, cachedev);
    if (path_len < 0 || static_cast<size_t>(path_len) >= sizeof(mapper_path) ||
        get_dev_sectors(mapper_path, &cache_size) != 0) {
        fprintf(stderr, "Can't get size of the cache (%s)!", mapper_path);
        return 1;
    }
    if (disk_size < cache_size) {
        fprintf(stderr,
                "Error! Cache size (%llu sectors) should less then new disk size (%llu sectors) before expansion\n",
                static_cast<unsigned long long>(cache_size), static_cast<unsigned long long>(disk_size));
        return 1;
    }

    // Suspend. The name escaped here serves the reload and the resume too, so
    // no unescaped text ever reaches the shell. A command that does not fit
    // its buffer is never cut: it counts as an escaping failure.
    char escaped_name[kCommandSize];
    char command[kCommandSize];
    char resume_command[kCommandSize];
    int len = -1;
    int resume_len = -1;
    if (escape_shell_arg(cachedev, escaped_name, sizeof(escaped_name)) == 0) {
        len = snprintf(command, sizeof(command), "dmsetup suspend %s", escaped_name);
        resume_len = snprintf(resume_command, sizeof(resume_command), "dmsetup resume %s", escaped_name);
    }
    if (len < 0 || static_cast<size_t>(len) >= sizeof(command) || resume_len < 0 ||
        static_cast<size_t>(resume_len) >= sizeof(resume_command)) {
        fprintf(stderr, "Escape dmsetup paramter failed\n");
        return 1;
    }
    int status = RunCommand(command);
    if (status != 0) {
        fprintf(stderr, "Suspend cache %s failed. Command=%s\n", cachedev, command);
        return status;
    }

    // Reload with the new length. From here on the device is resumed on every path.
    int result = 0;
    char table[kCommandSize];
    char escaped_table[kCommandSize];
    len = snprintf(table, sizeof(table), "0 %llu %s %s %s %s %d %d", static_cast<unsigned long long>(disk_size),
                   new_driver ? "flashcache-vant" : "flashcache", disk_devname, ssd_devname, cachedev, mode,
                   kTableLastField);
    // The shell's echo (dash's, for one) reads a backslash in its argument as
    // an escape: "\c" ends the output, "\n" starts a second table line. Such a
    // line cannot be carried to dmsetup as built, so it cannot be escaped.
    bool fits = len >= 0 && static_cast<size_t>(len) < sizeof(table) && strchr(table, '\\') == nullptr &&
                escape_shell_arg(table, escaped_table, sizeof(escaped_table)) == 0;
    if (fits) {
        len = snprintf(command, sizeof(command), "echo %s | dmsetup reload %s", escaped_table, escaped_name);
        fits = len >= 0 && static_cast<size_t>(len) < sizeof(command);
    }
    if (!fits) {
        fprintf(stderr, "Escape echo paramter failed\n");
        result = 1;
    } else {
        if (verbose)
            fprintf(stderr, "Expanding FlashCache Volume : \"%s\"\n", command);
        status = RunCommand(command);
        if (status != 0) {
            fprintf(stderr, "%s: %s failed\n", g_prog, command);
            result = status;
        }
    }

    // Resume, with the command built before the suspend.
    if (RunCommand(resume_command) != 0) {
        fprintf(stderr, "Resume cache %s failed. Command=%s", cachedev, resume_command);
        return 1;
    }
    return result;
}
