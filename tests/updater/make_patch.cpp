// Builds an update patch directory for the demo, the run benchmark and the
// update run's tests: VERSION, a generated system archive hda1.tgz (xz of
// deterministic content that packs about 3:1), boot images, a packages
// folder, and checksum.vant over every regular file of the directory (files
// put there before, such as the updater, included) with the CRC of GNU cksum
// and the platform's own prober.
//
//   make_patch DIR [--unique U] [--version MAJOR.MINOR.BUILD] [--system-kib N]
//                  [--no-flash] [--xz PATH] [--cksum PATH] [--image FILE=BYTES]...
//                  [--seed N]
//
// --image sets the size of a boot image (zImage, rd.bin, vendor; BYTES in C notation) or
// adds the boot loader's (RedBoot.msys); 0 leaves the image out. --seed N (default 0) gives the
// images and the system archive other content of the same sizes (another patch of the model).
#include <dirent.h>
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

// Seeds of the images' content (the packages file takes 4).
const std::map<std::string, uint64_t> kImageSeeds = {{"zImage", 2}, {"rd.bin", 3}, {"vendor", 5}, {"RedBoot.msys", 6}};

[[noreturn]] void Die(const std::string &what)
{
    fprintf(stderr, "make_patch: %s\n", what.c_str());
    exit(1);
}

void Write(const std::string &path, const std::string &content)
{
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

// "CRC SIZE" as GNU cksum prints them for path.
std::string CksumWords(const Options &o, const std::string &path)
{
    const std::string command = o.cksum + " < '" + path + "'";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        Die("cksum");
    char line[256] = {};
    const bool got = fgets(line, sizeof(line), p) != nullptr;
    if (pclose(p) != 0 || !got)
        Die("cksum of " + path);
    unsigned long long crc = 0, size = 0;
    if (sscanf(line, "%llu %llu", &crc, &size) != 2)
        Die("cksum output: " + std::string(line));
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
                Die("missing value of " + a);
            return argv[++i];
        };
        if (a == "--unique") {
            o.unique = value();
        } else if (a == "--version") {
            if (sscanf(value().c_str(), "%d.%d.%d", &o.major, &o.minor, &o.build) != 3)
                Die("bad --version");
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
                Die("bad --image " + v);
            o.images[v.substr(0, eq)] = static_cast<size_t>(strtoull(v.c_str() + eq + 1, nullptr, 0));
        } else if (a == "--seed") {
            o.seed = strtoull(value().c_str(), nullptr, 0);
        } else if (o.dir.empty() && a[0] != '-') {
            o.dir = a;
        } else {
            Die("usage: make_patch DIR [--unique U] [--version MAJOR.MINOR.BUILD] [--system-kib N] [--no-flash] "
                "[--xz PATH] [--cksum PATH] [--image FILE=BYTES]... [--seed N]");
        }
    }
    if (o.dir.empty())
        Die("no directory given");
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    const Options o = Parse(argc, argv);
    mkdir(o.dir.c_str(), 0755);
    mkdir((o.dir + "/packages").c_str(), 0755);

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
