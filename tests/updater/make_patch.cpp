// Builds an update patch directory for the demo, the run benchmark, the update run's tests and
// the appliance by hand: VERSION, a generated system archive hda1.tgz (xz of deterministic
// content that packs about 3:1), boot images, a packages folder, and checksum.vant over every
// regular file of the directory (files put there before, such as the updater, included) with
// the CRC of cksum (GNU's, or the appliance's, which print the same words for "cksum FILE") and
// the platform's own prober. A run that fails removes what it wrote (and the directory when it
// made it): no half patch is left. Usage: kUsage below (make_patch --help).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vant/platform/patch.h"

namespace {

struct Options {
    std::string dir;
    std::string unique = "vant_kestrel_vs18";
    int major = 7, minor = 1, build = 8000;
    long long systemKiB = 1024;
    bool noFlash = false;
    std::string xz = "/usr/bin/xz";
    std::string cksum = "/usr/bin/cksum";
    // Boot images and their sizes; the seed of each image's content is fixed by its name.
    std::map<std::string, size_t> images = {{"zImage", 0x100000}, {"rd.bin", 0x100000}, {"vendor", 0x20000}};
    uint64_t seed = 0;  // added to every content seed
};

const char kUsage[] =
    "usage: make_patch DIR [options]\n"
    "Builds an update patch in DIR (made when absent; files already there, such as the updater\n"
    "copied in first, are listed in its checksum.vant too).\n"
    "  --unique U             the model in VERSION (default vant_kestrel_vs18)\n"
    "  --version M.N.BUILD    the patch's version (default 7.1.8000)\n"
    "  --system-kib N         KiB of generated system in hda1.tgz (default 1024)\n"
    "  --no-flash             add the marker noflashupdate (no boot image is written)\n"
    "  --xz PATH              the xz program (default /usr/bin/xz)\n"
    "  --cksum PATH           the cksum program, run as \"PATH FILE\" (default /usr/bin/cksum)\n"
    "  --image FILE=BYTES     the size of a boot image zImage, rd.bin or vendor (0: left out), or\n"
    "                         adds the boot loader RedBoot.msys; BYTES in C notation (0x100000)\n"
    "  --seed N               other content of the same sizes (another patch of the model; default 0)\n"
    "  --help                 this text\n"
    "Exit status: 0 done, 1 failed (nothing of the patch left), 2 wrong arguments.\n";

// What this run made, removed again (last first) when it fails: files, and folders (true).
std::vector<std::pair<std::string, bool>> made;

void Undo()
{
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (it->second)
            rmdir(it->first.c_str());
        else
            unlink(it->first.c_str());
    }
    made.clear();
}

// Seeds of the images' content (the packages file takes 4).
const std::map<std::string, uint64_t> kImageSeeds = {{"zImage", 2}, {"rd.bin", 3}, {"vendor", 5}, {"RedBoot.msys", 6}};

[[noreturn]] void Die(const std::string &what)
{
    fprintf(stderr, "make_patch: %s\n", what.c_str());
    Undo();
    exit(1);
}

[[noreturn]] void Usage(const std::string &what)
{
    fprintf(stderr, "make_patch: %s\n%s", what.c_str(), kUsage);
    exit(2);
}

// A folder made for the patch (one standing already is used as it is).
void MakeFolder(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        made.emplace_back(path, true);
    else if (errno != EEXIST)
        Die("cannot make " + path + ": " + strerror(errno));
}

void Write(const std::string &path, const std::string &content)
{
    made.emplace_back(path, false);
    FILE *f = fopen(path.c_str(), "we");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
        Die("cannot write " + path);
}

// Deterministic bytes over five letters (about 2.3 bits each): xz packs them about 3:1.
class Generator {
  public:
    explicit Generator(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    void Fill(char *buf, size_t n)
    {
        static const char kLetters[] = "vants";
        for (size_t i = 0; i < n; ++i) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            buf[i] = kLetters[(state_ >> 32) % 5];
        }
    }

  private:
    uint64_t state_;
};

// The system archive: kib KiB of generated content through "xz -z -c".
void WriteSystemArchive(const Options &o)
{
    const std::string target = o.dir + "/hda1.tgz";
    made.emplace_back(target, false);
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        FILE *out = fopen(target.c_str(), "we");
        if (!out || dup2(pipefd[0], 0) < 0 || dup2(fileno(out), 1) < 0)
            _exit(127);
        execl(o.xz.c_str(), "xz", "-z", "-c", "-1", "-T4", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipefd[0]);
    Generator gen(1 + o.seed * 16);
    std::vector<char> block(1 << 16);
    for (long long left = o.systemKiB * 1024; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
        gen.Fill(block.data(), n);
        for (size_t done = 0; done < n;) {
            const ssize_t w = write(pipefd[1], block.data() + done, n - done);
            if (w <= 0)
                Die("write to xz");
            done += static_cast<size_t>(w);
        }
        left -= static_cast<long long>(n);
    }
    close(pipefd[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Die("xz failed");
}

std::string Image(uint64_t seed, size_t size)
{
    std::string data(size, '\0');
    Generator(seed).Fill(data.data(), size);
    return data;
}

// "CRC SIZE" as cksum prints them for "cksum PATH" (GNU's and the appliance's alike).
std::string CksumWords(const Options &o, const std::string &path)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        if (dup2(pipefd[1], 1) < 0)
            _exit(127);
        execl(o.cksum.c_str(), "cksum", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Die(o.cksum + " " + path + " failed");
    unsigned long long crc = 0, size = 0;
    if (sscanf(out.c_str(), "%llu %llu", &crc, &size) != 2)
        Die(o.cksum + " " + path + " printed no CRC and size: " + out);
    return std::to_string(crc) + " " + std::to_string(size);
}

// checksum.vant over every regular file of the directory, by name.
void WriteChecksumList(const Options &o)
{
    std::vector<std::string> names;
    DIR *d = opendir(o.dir.c_str());
    if (!d)
        Die("opendir " + o.dir);
    while (const dirent *e = readdir(d)) {
        struct stat st;
        const std::string name = e->d_name;
        if (name == "checksum.vant" || lstat((o.dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string &name : names) {
        const std::string path = o.dir + "/" + name;
        int offset = -1, sum = 0, size = 0;
        if (VANTPatchChecksumFileProbe(path.c_str(), &offset, &sum, &size) != 0)
            Die("probe of " + path);
        // The ramdisk's line also names its partition, which the boot install looks for.
        list += CksumWords(o, path) + " " + name + " " + std::to_string(static_cast<long long>(size) + offset) + " " +
                std::to_string(sum) + (name == "rd.bin" ? " rd.gz" : "") + "\n";
    }
    Write(o.dir + "/checksum.vant", list);
}

Options Parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage("missing value of " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (a == "--unique") {
            o.unique = value();
        } else if (a == "--version") {
            const std::string v = value();
            if (sscanf(v.c_str(), "%d.%d.%d", &o.major, &o.minor, &o.build) != 3)
                Usage("bad --version " + v);
        } else if (a == "--system-kib") {
            o.systemKiB = atoll(value().c_str());
        } else if (a == "--no-flash") {
            o.noFlash = true;
        } else if (a == "--xz") {
            o.xz = value();
        } else if (a == "--cksum") {
            o.cksum = value();
        } else if (a == "--image") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos || kImageSeeds.count(v.substr(0, eq)) == 0)
                Usage("bad --image " + v);
            o.images[v.substr(0, eq)] = static_cast<size_t>(strtoull(v.c_str() + eq + 1, nullptr, 0));
        } else if (a == "--seed") {
            o.seed = strtoull(value().c_str(), nullptr, 0);
        } else if (o.dir.empty() && !a.empty() && a[0] != '-') {
            o.dir = a;
        } else {
            Usage(a[0] == '-' ? "unknown option " + a : "a second directory " + a);
        }
    }
    if (o.dir.empty())
        Usage("no directory given");
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    const Options o = Parse(argc, argv);
    MakeFolder(o.dir);
    MakeFolder(o.dir + "/packages");

    Write(o.dir + "/VERSION",
          "unique=\"" + o.unique + "\"\nmajorversion=\"" + std::to_string(o.major) + "\"\nminorversion=\"" +
              std::to_string(o.minor) + "\"\nbuildphase=\"0\"\nbuildnumber=\"" + std::to_string(o.build) +
              "\"\nproductversion=\"" + std::to_string(o.major) + "." + std::to_string(o.minor) + "\"\nextractsize=\"" +
              std::to_string(o.systemKiB) +
              "\"\npackageextractsize=\"64\"\nindexdbextractsize=\"0\"\nvanthdpackimgextractsize=\"0\"\n");
    WriteSystemArchive(o);
    // Boot images of the model's flash and eMMC boot partition (the ramdisk
    // partition "rd.gz" takes the file rd.bin).
    for (const auto &[name, size] : o.images) {
        if (size > 0)
            Write(o.dir + "/" + name, Image(kImageSeeds.at(name) + o.seed * 16, size));
    }
    Write(o.dir + "/packages/base.spk", Image(4, 4096));
    if (o.noFlash)
        Write(o.dir + "/noflashupdate", "");
    WriteChecksumList(o);
    return 0;
}
