// Service configuration, in-process inside a fresh appliance root: real JSON
// files in the three layer folders, results compared by parsing with json-c.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "updater_run.h"
#include "vant/core/error.h"
#include "vant/core/list.h"
#include "vant/platform/service.h"

namespace {

// The three layer folders, in the order the merge applies them: base, then override, then runtime,
// which wins over both. A service's file in each is its name plus ".cfg"; SetUp leaves only the
// base folder in place.
const std::string kBase = "/usr/vant/etc/vantservice.d/";
const std::string kOverride = "/usr/vant/etc/vantservice.override/";
const std::string kRuntime = "/run/vantservice/service/";

// A base file that passes the schema, with extra top-level members appended.
std::string BaseCfg(const std::string &autoStart, const std::string &extra = "")
{
    // The extra text is spliced in just before the closing brace, so it must begin with a comma.
    // For example, BaseCfg("yes", R"(,"pause":1)") gives
    // {"auto_start":"yes","init_job_map":{"upstart":["job"]},"pause":1}.
    return R"({"auto_start":")" + autoStart + R"(","init_job_map":{"upstart":["job"]})" + extra + "}";
}

// JSON text in json-c's plain form, for comparing two values member by member
// and in member order; "<none>" when the text does not parse.
std::string Canon(const std::string &text)
{
    // json_tokener_parse hands back a new reference, or null for bad text. The serialized string
    // belongs to obj, so it is copied into a std::string before json_object_put releases obj.
    json_object *obj = json_tokener_parse(text.c_str());
    if (!obj)
        return "<none>";
    std::string plain = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
    json_object_put(obj);
    return plain;
}
// This overload only borrows obj and never releases it; MergedText does the release after calling
// it.
std::string Canon(json_object *obj)
{
    return obj ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "<none>";
}

// Owns an SzList for one test scope. The library calls take &p, so the destructor frees whatever p
// points to by the end, and a test never frees the list by hand.
struct List {
    SzList *p = VLIBCSzListAlloc(512);
    ~List() { VLIBCSzListFree(p); }
    // Copies entries 0 to count-1 into std::strings so gtest can compare them as a vector and
    // print them on failure.
    std::vector<std::string> Items() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < p->count; ++i)
            v.emplace_back(VLIBCSzListGet(p, i));
        return v;
    }
};

class ServiceCfg : public ::testing::Test {
  protected:
    // Removes all three layer folders and recreates only the base one. Writes to the override and
    // runtime layers must therefore create their folders. The looping tests call SetUp again so
    // that each row starts from empty layers.
    void SetUp() override
    {
        APPROOT_REQUIRE();
        ASSERT_EQ(system("/bin/rm -rf /usr/vant/etc/vantservice.d /usr/vant/etc/vantservice.override /run/vantservice"),
                  0);
        ASSERT_EQ(system("/bin/mkdir -p /usr/vant/etc/vantservice.d"), 0);
    }
    // Within this static helper, ASSERT_TRUE returns only from Put, not from the test. A failed
    // write is reported, and the test then keeps running.
    static void Put(const std::string &path, const std::string &content)
    {
        ASSERT_TRUE(approot::WriteFile(path, content)) << path;
    }
    // The caller owns the returned object and must json_object_put it. Callers that only compare
    // it against nullptr hold no reference.
    static json_object *Merged(const std::string &name) { return VANTServiceCfgRootObjectGetMerged(name.c_str()); }
    static std::string MergedText(const std::string &name)
    {
        json_object *obj = Merged(name);
        std::string text = Canon(obj);
        json_object_put(obj);
        return text;
    }
};

// ---------- layering: merged result, run key, enabled, package ----------

struct LayerCase {
    const char *what;
    std::string base, override_, runtime;  // empty: no file
    std::string merged;                    // expected effective configuration
    int runkey;                            // -1: the run key cannot be had
    // Expected results of VANTServiceIsEnabled and VANTServiceIsPackage, 1 or 0. They are 0 on the
    // rows whose run key cannot be had.
    int enabled;
    int package;
};

TEST_F(ServiceCfg, LayersMergeIntoTheEffectiveConfiguration)
{
    // The merged text is compared in member order. In these rows a member that a higher layer sets
    // comes out after the base's other members, so "auto_start" is listed last. auto_start values
    // match regardless of case ("YES", "Pause"), but is_package "Yes" does not count as a package,
    // while "yes" does.
    const LayerCase cases[] = {
        {.what = "base alone",
         .base = BaseCfg("yes"),
         .override_ = "",
         .runtime = "",
         .merged = BaseCfg("yes"),
         .runkey = 1,
         .enabled = 1,
         .package = 0},
        {.what = "override no wins over base yes",
         .base = BaseCfg("yes"),
         .override_ = R"({"auto_start":"no"})",
         .runtime = "",
         .merged = R"({"init_job_map":{"upstart":["job"]},"auto_start":"no"})",
         .runkey = 2,
         .enabled = 0,
         .package = 0},
        {.what = "runtime wins over both",
         .base = BaseCfg("no"),
         .override_ = R"({"auto_start":"no"})",
         .runtime = R"({"auto_start":"yes"})",
         .merged = R"({"init_job_map":{"upstart":["job"]},"auto_start":"yes"})",
         .runkey = 1,
         .enabled = 1,
         .package = 0},
        {.what = "required_resource replaced whole",
         .base = BaseCfg("yes", R"(,"required_resource":{"volume":["v1"],"share":["s1"]})"),
         .override_ = R"({"required_resource":{"volume":["v2"]}})",
         .runtime = "",
         .merged = R"({"auto_start":"yes","init_job_map":{"upstart":["job"]},"required_resource":{"volume":["v2"]}})",
         .runkey = 1,
         .enabled = 1,
         .package = 0},
        {.what = "YES with pause Yes is paused and enabled",
         .base = BaseCfg("YES", R"(,"pause":"Yes")"),
         .override_ = "",
         .runtime = "",
         .merged = BaseCfg("YES", R"(,"pause":"Yes")"),
         .runkey = 3,
         .enabled = 1,
         .package = 0},
        {.what = "auto_start pause",
         .base = BaseCfg("Pause"),
         .override_ = "",
         .runtime = "",
         .merged = BaseCfg("Pause"),
         .runkey = 3,
         .enabled = 1,
         .package = 0},
        {.what = "pause123 is no known value",
         .base = BaseCfg("pause123"),
         .override_ = "",
         .runtime = "",
         .merged = BaseCfg("pause123"),
         .runkey = -1,
         .enabled = 0,
         .package = 0},
        {.what = "is_package Yes is not a package",
         .base = BaseCfg("no", R"(,"is_package":"Yes")"),
         .override_ = "",
         .runtime = "",
         .merged = BaseCfg("no", R"(,"is_package":"Yes")"),
         .runkey = 2,
         .enabled = 0,
         .package = 0},
        {.what = "is_package yes from the runtime layer",
         .base = BaseCfg("yes"),
         .override_ = "",
         .runtime = R"({"is_package":"yes"})",
         .merged = BaseCfg("yes", R"(,"is_package":"yes")"),
         .runkey = 1,
         .enabled = 1,
         .package = 1},
        {.what = "non-string pause fails the run key",
         .base = BaseCfg("yes", R"(,"pause":1)"),
         .override_ = "",
         .runtime = "",
         .merged = BaseCfg("yes", R"(,"pause":1)"),
         .runkey = -1,
         .enabled = 0,
         .package = 0},
    };
    // SCOPED_TRACE tags each failure with the row's label. SetUp wipes the layers, so no file from
    // one row carries into the next.
    for (const LayerCase &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Put(kBase + "svc.cfg", c.base);
        if (!c.override_.empty())
            Put(kOverride + "svc.cfg", c.override_);
        if (!c.runtime.empty())
            Put(kRuntime + "svc.cfg", c.runtime);
        // Both sides go through Canon, so whitespace differences vanish while member order still
        // counts.
        EXPECT_EQ(MergedText("svc"), Canon(c.merged));
        // Preset to -1 so that a value left untouched is recognisable. It is only compared on rows
        // where the call succeeds.
        int runkey = -1;
        const int rc = VANTServiceCfgServiceRunkeyGet("svc", &runkey);
        // The failing rows are an unknown auto_start ("pause123") and a non-string pause (1). Both
        // give -1 with VERR_JSON_FORMAT.
        if (c.runkey < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(VLIBCErrGet(), VERR_JSON_FORMAT);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(runkey, c.runkey);
        }
        EXPECT_EQ(VANTServiceIsEnabled("svc"), c.enabled);
        EXPECT_EQ(VANTServiceIsPackage("svc"), c.package);
    }
}

TEST_F(ServiceCfg, StringValueIsCutToTheBufferAndAbsentLeavesItAlone)
{
    Put(kBase + "svc.cfg", BaseCfg("yes", R"(,"display_name":"Photo Station","n":3)"));
    // Six bytes hold five characters plus the terminator. The 13-character display name therefore
    // comes back as its first five characters, and the call still returns 1.
    char buf[6] = "keep";
    EXPECT_EQ(VANTServiceCfgStringValueGet("svc", "display_name", buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "Photo");
    // Resetting the buffer lets the next check prove that an absent member leaves the caller's
    // buffer as it was.
    snprintf(buf, sizeof(buf), "keep");
    EXPECT_EQ(VANTServiceCfgStringValueGet("svc", "absent", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "keep");
    // A present but non-string member ("n":3) gives -1 with VERR_JSON_FORMAT. A zero-size buffer
    // is refused as VERR_BAD_PARAM.
    EXPECT_EQ(VANTServiceCfgStringValueGet("svc", "n", buf, sizeof(buf)), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_JSON_FORMAT);
    EXPECT_EQ(VANTServiceCfgStringValueGet("svc", "n", buf, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    // A service with no base file gives -1 and logs an err line naming the service.
    EXPECT_EQ(VANTServiceCfgStringValueGet("nosuch", "auto_start", buf, sizeof(buf)), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "service config for service [nosuch] is not exist"));
}

// ---------- names and paths ----------

TEST_F(ServiceCfg, NamesThatWouldNameAnotherFileAreRefused)
{
    char path[4095];
    // Layer 2 is the runtime folder. Elsewhere, the log lines give layer 1 as the override.
    EXPECT_EQ(VANTServiceCfgConfigPathGet(2, "svc", path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/run/vantservice/service/svc.cfg");
    struct Refused {
        int layer;
        std::string name;
        int size;
    };
    // Each row breaks one rule: an empty name, a name holding "/" or "..", a layer outside 0 to 2,
    // or a path too long for the buffer. For the long name, the 28-character base folder plus 4070
    // characters plus ".cfg" makes 4102, over 4095. Size 10 cannot hold the 35-character
    // "/usr/vant/etc/vantservice.d/svc.cfg", and size 0 holds nothing.
    const Refused refused[] = {
        {.layer = 0, .name = "", .size = 4095},     {.layer = 1, .name = "../x", .size = 4095},
        {.layer = 0, .name = "a/b", .size = 4095},  {.layer = 3, .name = "svc", .size = 4095},
        {.layer = -1, .name = "svc", .size = 4095}, {.layer = 0, .name = std::string(4070, 'n'), .size = 4095},
        {.layer = 0, .name = "svc", .size = 10},    {.layer = 0, .name = "svc", .size = 0},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name.substr(0, 10) + " layer " + std::to_string(r.layer) + " size " + std::to_string(r.size));
        // Clearing the error first proves that this call is the one that set VERR_BAD_PARAM.
        VLIBCErrSet(VERR_NONE, "", 0);
        EXPECT_EQ(VANTServiceCfgConfigPathGet(r.layer, r.name.c_str(), path, r.size), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    }
    // A null name is caught by an argument check that logs the failed condition.
    EXPECT_EQ(VANTServiceCfgConfigPathGet(0, nullptr, path, sizeof(path)), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "Invaild Argument (((void *)0) != szServ)=[0]"));
    // A refused name reads and writes nothing.
    Put(kBase + ".cfg", BaseCfg("yes"));
    EXPECT_EQ(Merged(""), nullptr);
    json_object *obj = json_object_new_object();
    // Taken from either /usr/vant/etc layer folder, "x/../../y" would land on /usr/vant/etc/y.cfg.
    // The check below proves that nothing was written there.
    EXPECT_EQ(VANTServiceCfgRootObjectSet("x/../../y", obj, 1), -1);
    json_object_put(obj);
    EXPECT_FALSE(approot::Exists("/usr/vant/etc/y.cfg"));
}

// ---------- schema ----------

struct SchemaCase {
    const char *what;
    std::string content;
    const char *message;  // nullptr: passes
};

TEST_F(ServiceCfg, SchemaRulesOneCaseEach)
{
    // Each failing row breaks exactly one rule, and its message is looked up as a substring of an
    // err line. The first row passes with "other":[] while an empty "volume" fails, so in these
    // rows the empty-array rule hits the known list members and not an unknown one.
    const SchemaCase cases[] = {
        {.what = "all members well formed",
         .content =
             R"({"service_name":"s","auto_start":"yes","required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},)"
             R"("init_job_map":{"upstart":["u"],"sysv":["v"]},"required_vantservice":["r"],"other":[]})",
         .message = nullptr},
        {.what = "no auto_start",
         .content = R"({"init_job_map":{"upstart":["u"]}})",
         .message = "required key [auto_start] not exist"},
        {.what = "no init_job_map",
         .content = R"({"auto_start":"yes"})",
         .message = "required key [init_job_map] not exist"},
        {.what = "no upstart",
         .content = R"({"auto_start":"yes","init_job_map":{"sysv":["v"]}})",
         .message = "required key [upstart] not exist"},
        {.what = "required_resource a string",
         .content = BaseCfg("yes", R"(,"required_resource":"x")"),
         .message = "[required_resource] is not a json type object"},
        {.what = "init_job_map an array",
         .content = R"({"auto_start":"yes","init_job_map":[1]})",
         .message = "[init_job_map] json type is not correct"},
        {.what = "empty optional array",
         .content = BaseCfg("yes", R"(,"required_resource":{"volume":[]})"),
         .message = "[volume] json array is empty"},
        {.what = "number where a string goes",
         .content = R"({"auto_start":1,"init_job_map":{"upstart":["u"]}})",
         .message = "[auto_start] json type is not correct"},
        {.what = "null where a string goes",
         .content = BaseCfg("yes", R"(,"stop_hook":null)"),
         .message = "[stop_hook] json type is not correct"},
        {.what = "top level not an object",
         .content = R"(["auto_start"])",
         .message = "[/tmp/schema.cfg] is not a json type object"},
    };
    for (const SchemaCase &c : cases) {
        SCOPED_TRACE(c.what);
        Put("/tmp/schema.cfg", c.content);
        // Cleared so that VERR_JSON_FORMAT below can only come from this row's call.
        VLIBCErrSet(VERR_NONE, "", 0);
        if (!c.message) {
            EXPECT_EQ(VANTServiceCfgValidate("/tmp/schema.cfg"), 0);
            continue;
        }
        // The log length is recorded before the call, so the search covers only lines this row
        // wrote. std::min keeps the start inside the vector if the log comes back shorter.
        const size_t before = approot::Syslog().size();
        EXPECT_EQ(VANTServiceCfgValidate("/tmp/schema.cfg"), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_JSON_FORMAT);
        // The row's own line, not one an earlier row wrote.
        const std::vector<approot::SyslogLine> lines = approot::Syslog();
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(std::min(before, lines.size())), lines.end(),
                                [&](const approot::SyslogLine &l) {
                                    return l.severity == "err" && l.text.find(c.message) != std::string::npos;
                                }));
    }
    // Besides each rule's own message, a failed format check logs a line naming the file.
    EXPECT_TRUE(approot::SyslogHas("err", "[/tmp/schema.cfg] CheckFromat failed"));

    // Text that does not parse gets its own message, distinct from parsable JSON whose top level
    // is not an object.
    Put("/tmp/schema.cfg", "auto_start=yes\n");
    EXPECT_EQ(VANTServiceCfgValidate("/tmp/schema.cfg"), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_JSON_FORMAT);
    EXPECT_TRUE(approot::SyslogHas("err", "[/tmp/schema.cfg] is not a json format file."));
    EXPECT_EQ(VANTServiceCfgValidate("/tmp/none.cfg"), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_NO_FILE);
    Put("/tmp/schema.cfg", BaseCfg("yes"));
    // With mode 0600, other users get no read right, so validating as nobody fails at the system
    // call with VERR_SYSCALL. RunAs reports the lambda's 0 for the expected outcome.
    ASSERT_EQ(chmod("/tmp/schema.cfg", 0600), 0);
    EXPECT_EQ(approot::RunAs(approot::kNobody, approot::kNobody,
                             [] {
                                 return VANTServiceCfgValidate("/tmp/schema.cfg") == -1 && VLIBCErrGet() == VERR_SYSCALL
                                            ? 0
                                            : 1;
                             }),
              0);
    EXPECT_EQ(VANTServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

// ---------- malformed layer files ----------

TEST_F(ServiceCfg, MalformedLayerFiles)
{
    // Base: missing, unparsable, parsable non-object, object failing the schema.
    EXPECT_EQ(Merged("svc"), nullptr);
    // With no base file at all, the merge returns null and logs that the service config does not
    // exist.
    EXPECT_TRUE(approot::SyslogHas("err", "service config for service [svc] is not exist"));
    // An unparsable base fails validation. Parsable JSON that is not an object ("[1,2]") is
    // reported instead as an incorrect object format.
    Put(kBase + "svc.cfg", "{not json");
    EXPECT_EQ(Merged("svc"), nullptr);
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to validate service file [/usr/vant/etc/vantservice.d/svc.cfg]"));
    Put(kBase + "svc.cfg", "[1,2]");
    EXPECT_EQ(Merged("svc"), nullptr);
    EXPECT_TRUE(approot::SyslogHas("err", "Incorrect object format on service [svc]"));
    EXPECT_TRUE(approot::Exists(kBase + "svc.cfg"));  // a base file is never deleted on load

    // Override and runtime: a parsable non-object is deleted, an unparsable one reads as empty and stays.
    Put(kBase + "svc.cfg", BaseCfg("yes"));
    // An array in the override and a string in the runtime layer are both parsable non-objects.
    // Loading deletes them, and the result equals the base alone. The log gives the layer as type
    // [1] or type [2].
    Put(kOverride + "svc.cfg", "[1,2]");
    Put(kRuntime + "svc.cfg", "\"text\"");
    EXPECT_EQ(MergedText("svc"), Canon(BaseCfg("yes")));
    EXPECT_FALSE(approot::Exists(kOverride + "svc.cfg"));
    EXPECT_FALSE(approot::Exists(kRuntime + "svc.cfg"));
    EXPECT_TRUE(approot::SyslogHas("err", "Incorrect object format on service [svc] type [1] config, remove file [" +
                                              kOverride + "svc.cfg]"));
    EXPECT_TRUE(approot::SyslogHas("err", "Incorrect object format on service [svc] type [2] config, remove file [" +
                                              kRuntime + "svc.cfg]"));

    // Unparsable layer files are not deleted. They add nothing to the merge, and their text stays
    // byte for byte.
    Put(kOverride + "svc.cfg", "not json at all");
    Put(kRuntime + "svc.cfg", "{\"auto_start\":");
    EXPECT_EQ(MergedText("svc"), Canon(BaseCfg("yes")));
    EXPECT_EQ(approot::ReadFile(kOverride + "svc.cfg"), "not json at all");
    // The next write of the layer replaces the unparsable file.
    List values;
    VLIBCSzListPush(&values.p, "vol");
    // SERVICE_CFG_KIND_VOLUME goes to the override layer. Because the unparsable text counts as
    // empty, the rewritten file holds only the new member.
    EXPECT_EQ(VANTServiceCfgConfigInfoSet("svc", SERVICE_CFG_KIND_VOLUME, values.p), 0);
    EXPECT_EQ(Canon(approot::ReadFile(kOverride + "svc.cfg")), Canon(R"({"required_resource":{"volume":["vol"]}})"));
}

// ---------- typed lists ----------

struct KindCase {
    int kind;
    const char *layerDir;
    const char *written;  // the layer file after setting ["b","a","b"] on an empty layer
};

TEST_F(ServiceCfg, ConfigInfoSetAndGetPerKind)
{
    // The kinds are single bits. Volume and share sit under required_resource, and upstart and
    // sysv under init_job_map; the rest are top-level. 0x80 ("custom") is the only kind written to
    // the runtime layer. Values are written as given, duplicates and order kept.
    const KindCase cases[] = {
        {.kind = 0x1,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"required_resource":{"volume":["b","a","b"]}})"},
        {.kind = 0x2,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"required_resource":{"share":["b","a","b"]}})"},
        {.kind = 0x80, .layerDir = "/run/vantservice/service/", .written = R"({"custom":["b","a","b"]})"},
        {.kind = 0x4,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"init_job_map":{"upstart":["b","a","b"]}})"},
        {.kind = 0x8,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"init_job_map":{"sysv":["b","a","b"]}})"},
        {.kind = 0x10,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"required_vantservice":["b","a","b"]})"},
        {.kind = 0x20,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"conflict_vantservice":["b","a","b"]})"},
        {.kind = 0x40,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"firewall_section_map":["b","a","b"]})"},
        {.kind = 0x100,
         .layerDir = "/usr/vant/etc/vantservice.override/",
         .written = R"({"request_service":["b","a","b"]})"},
    };
    int rows = 0;
    // The key table ends at the first row with a null szMember. Nine rows match the nine cases
    // below.
    for (const SERVICE_CFG_KIND *row = VANTServiceCfgConfigKeyTableGet(); row->szMember; ++row)
        ++rows;
    EXPECT_EQ(rows, 9);
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.kind);
        SetUp();
        Put(kBase + "svc.cfg", BaseCfg("yes"));
        List values;
        for (const char *v : {"b", "a", "b"})
            VLIBCSzListPush(&values.p, v);
        ASSERT_EQ(VANTServiceCfgConfigInfoSet("svc", c.kind, values.p), 0);
        const std::string file = std::string(c.layerDir) + "svc.cfg";
        EXPECT_EQ(Canon(approot::ReadFile(file)), Canon(c.written));
        List got;
        VLIBCSzListPush(&got.p, "a");  // already in the list: not added again
        // Get adds only values not already in the list. "a" was pushed first, so reading
        // ["b","a","b"] appends just "b", giving a then b.
        ASSERT_EQ(VANTServiceCfgConfigInfoGet("svc", c.kind, &got.p), 0);
        EXPECT_EQ(got.Items(), (std::vector<std::string>{"a", "b"}));
        // No values: the member is removed, an enclosing object it created stays.
        ASSERT_EQ(VANTServiceCfgConfigInfoSet("svc", c.kind, nullptr), 0);
        json_object *after = json_tokener_parse(approot::ReadFile(file).c_str());
        ASSERT_NE(after, nullptr);
        const SERVICE_CFG_KIND *row = VANTServiceCfgConfigKeyTableGet();
        // The lookup cannot run past the table, because Set already accepted c.kind.
        while (row->kind != c.kind)
            ++row;
        json_object *container = after;
        // Kinds with no parent live at the top level, so the root object is searched instead.
        if (row->szParent) {
            ASSERT_TRUE(json_object_object_get_ex(after, row->szParent, &container));
        }
        EXPECT_FALSE(json_object_object_get_ex(container, row->szMember, nullptr));
        json_object_put(after);
    }
}

TEST_F(ServiceCfg, ConfigInfoKeepsTheOtherMembersAndRefusesCombinedKinds)
{
    Put(kBase + "svc.cfg", BaseCfg("yes", R"(,"required_resource":{"volume":["base"]})"));
    Put(kOverride + "svc.cfg", R"({"auto_start":"no","required_resource":{"volume":["o"],"share":["s"]},"x":1})");
    List got;
    ASSERT_EQ(VANTServiceCfgConfigInfoGet("svc", 0x1, &got.p), 0);
    // Because the whole required_resource object is replaced, the base's "base" volume is no
    // longer seen.
    EXPECT_EQ(got.Items(), (std::vector<std::string>{"o"}));  // the override's object replaced the base's

    List values;
    VLIBCSzListPush(&values.p, "n");
    // Only the volume member changes; auto_start, x and share remain. In the expected text the
    // rewritten volume follows share, so the order is compared as it comes out.
    ASSERT_EQ(VANTServiceCfgConfigInfoSet("svc", 0x1, values.p), 0);
    EXPECT_EQ(Canon(approot::ReadFile(kOverride + "svc.cfg")),
              Canon(R"({"auto_start":"no","required_resource":{"share":["s"],"volume":["n"]},"x":1})"));

    // A parent that is not an object is replaced by one holding only the member.
    Put(kOverride + "svc.cfg", R"({"init_job_map":"x"})");
    ASSERT_EQ(VANTServiceCfgConfigInfoSet("svc", 0x8, values.p), 0);
    EXPECT_EQ(Canon(approot::ReadFile(kOverride + "svc.cfg")), Canon(R"({"init_job_map":{"sysv":["n"]}})"));

    // 0x3 combines two kinds, 0 names none, 0x200 is beyond the table and -1 sets every bit. Get
    // and Set both refuse each of these with VERR_BAD_PARAM.
    for (int kind : {0x3, 0, 0x200, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(VANTServiceCfgConfigInfoGet("svc", kind, &got.p), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
        EXPECT_EQ(VANTServiceCfgConfigInfoSet("svc", kind, values.p), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    }
    // Array elements that are not strings are skipped; an absent member gives 0.
    json_object *obj = json_tokener_parse(R"({"l":["a",1,null,"b","a"],"s":"x"})");
    List l;
    // The strings are "a", "b" and "a" again. The result 2 shows that the repeated "a" is not
    // added or counted a second time.
    EXPECT_EQ(VANTServiceCfgListGetFromArray(obj, "l", &l.p), 2);
    // A member that is a string rather than an array adds nothing and gives 0, as an absent one
    // does.
    EXPECT_EQ(VANTServiceCfgListGetFromArray(obj, "s", &l.p), 0);
    EXPECT_EQ(VANTServiceCfgListGetFromArray(obj, "none", &l.p), 0);
    SzList *empty = nullptr;
    // A null list pointer is refused before anything is read.
    EXPECT_EQ(VANTServiceCfgListGetFromArray(obj, "l", &empty), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    json_object_put(obj);
}

// ---------- the writer ----------

TEST_F(ServiceCfg, WrittenFileHasThePrettyFormAndModesWhateverTheUmask)
{
    // A slash inside a string and an empty array are included to pin how the writer escapes and
    // lays out both.
    json_object *obj = json_tokener_parse(R"({"service_name":"a/b","init_job_map":{"upstart":["u"]},"n":[]})");
    ASSERT_NE(obj, nullptr);
    // A 077 umask would strip the group and other bits. The 0644 and 0755 checks below therefore
    // prove that the writer sets modes itself.
    const mode_t old = umask(077);
    // SetUp removed /run/vantservice, so the writer has to create every folder down to "deep".
    const int rc = VANTServiceCfgRootObjectWrite("/run/vantservice/service/deep/x.cfg", obj);
    umask(old);
    json_object_put(obj);
    ASSERT_EQ(rc, 0);
    // The layout uses two-space indents and no space after a colon. "/" is written as "\/", and an
    // empty array spans two lines. There is no trailing newline.
    EXPECT_EQ(approot::ReadFile("/run/vantservice/service/deep/x.cfg"), "{\n"
                                                                        "  \"service_name\":\"a\\/b\",\n"
                                                                        "  \"init_job_map\":{\n"
                                                                        "    \"upstart\":[\n"
                                                                        "      \"u\"\n"
                                                                        "    ]\n"
                                                                        "  },\n"
                                                                        "  \"n\":[\n"
                                                                        "  ]\n"
                                                                        "}");
    struct stat st {};
    ASSERT_EQ(stat("/run/vantservice/service/deep/x.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    for (const char *dir : {"/run/vantservice", "/run/vantservice/service", "/run/vantservice/service/deep"}) {
        ASSERT_EQ(stat(dir, &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
        // The created folders belong to user and group 0.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
    // The folder must hold nothing but x.cfg, so no temporary file may be left behind.
    EXPECT_EQ(system("test -z \"$(ls -A /run/vantservice/service/deep | grep -v '^x.cfg$')\""), 0);
}

// Only the target file is in the folder, holding exactly old.
void ExpectOnlyOldFile(const std::string &dir, const std::string &old)
{
    EXPECT_EQ(approot::ReadFile(dir + "/svc.cfg"), old);
    // ls -A must print exactly svc.cfg; any leftover temporary file would make the test fail.
    const std::string cmd = "test \"$(ls -A '" + dir + "')\" = svc.cfg";
    EXPECT_EQ(system(cmd.c_str()), 0) << "a temporary file was left in " << dir;
}

TEST_F(ServiceCfg, FailedWritesLeaveTheOldFileAndNoTemporaryFile)
{
    const std::string old = R"({"custom":["old"]})";
    Put(kRuntime + "svc.cfg", old);
    List values;
    // A single 64 KiB value, far more than the 16k tmpfs below can hold.
    VLIBCSzListPush(&values.p, std::string(64 * 1024, 'x').c_str());

    {  // read-only folder: the temporary file cannot be created
        // The temporary file cannot be opened in a read-only folder, so the call fails with
        // VERR_OPEN. The mount is lifted at the end of the block, before the folder is checked.
        auto ro = approot::ScopedMount::ReadOnly("/run/vantservice/service");
        ASSERT_TRUE(ro.ok());
        EXPECT_EQ(VANTServiceCfgConfigInfoSet("svc", 0x80, values.p), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    }
    ExpectOnlyOldFile("/run/vantservice/service", old);

    {  // full tmpfs: the write fails
        // The tmpfs hides the folder's contents, so the old file is written again inside it. The
        // check runs before the block ends, because unmounting brings back the earlier contents.
        auto fs = approot::ScopedMount::Tmpfs("/run/vantservice/service", "16k");
        ASSERT_TRUE(fs.ok());
        Put(kRuntime + "svc.cfg", old);
        EXPECT_EQ(VANTServiceCfgConfigInfoSet("svc", 0x80, values.p), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_WRITE);
        ExpectOnlyOldFile("/run/vantservice/service", old);
    }
    {  // the target is a folder: the rename fails
        // The target name is a non-empty folder, so renaming the temporary file over it fails with
        // VERR_RENAME. The "keep" file shows that the folder was not touched.
        ASSERT_EQ(mkdir("/tmp/svcdir", 0755), 0);
        ASSERT_TRUE(approot::WriteFile("/tmp/svcdir/svc.cfg/keep", "x"));
        json_object *obj = json_tokener_parse(old.c_str());
        EXPECT_EQ(VANTServiceCfgRootObjectWrite("/tmp/svcdir/svc.cfg", obj), -1);
        json_object_put(obj);
        EXPECT_EQ(VLIBCErrGet(), VERR_RENAME);
        EXPECT_EQ(system("test \"$(ls -A /tmp/svcdir)\" = svc.cfg"), 0) << "a temporary file was left";
        EXPECT_EQ(approot::ReadFile("/tmp/svcdir/svc.cfg/keep"), "x");
    }
    // The same write succeeds where there is room.
    EXPECT_EQ(VANTServiceCfgConfigInfoSet("svc", 0x80, values.p), 0);
    EXPECT_EQ(Canon(approot::ReadFile(kRuntime + "svc.cfg")),
              Canon(R"({"custom":[")" + std::string(64 * 1024, 'x') + "\"]}"));

    EXPECT_EQ(VANTServiceCfgRootObjectWrite(nullptr, nullptr), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "Invaild Argument (((void *)0) != szPath)=[0]"));
}

// ---------- enumeration ----------

TEST_F(ServiceCfg, EnumerationListsValidServicesAndMovesInvalidBaseFiles)
{
    // good and also are valid. bad lacks init_job_map and broken does not parse. notes.txt lacks
    // ".cfg", ".cfg" has no service name, and dir.cfg is a folder.
    Put(kBase + "good.cfg", BaseCfg("yes"));
    Put(kBase + "bad.cfg", R"({"auto_start":"yes"})");
    Put(kBase + "broken.cfg", "{");
    Put(kBase + "notes.txt", "not a configuration");
    Put(kBase + ".cfg", BaseCfg("yes"));
    Put(kBase + "also.cfg", BaseCfg("no"));
    ASSERT_EQ(mkdir((kBase + "dir.cfg").c_str(), 0755), 0);

    List paths;
    ASSERT_EQ(VANTServiceCfgEnum(&paths.p), 0);
    std::vector<std::string> got = paths.Items();
    // Sorted because the test does not rely on the order in which the enumeration returns paths.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{kBase + "also.cfg", kBase + "good.cfg"}));
    // Files that fail validation are moved into an "error" subfolder with their content unchanged.
    EXPECT_EQ(approot::ReadFile(kBase + "error/bad.cfg"), R"({"auto_start":"yes"})");
    EXPECT_EQ(approot::ReadFile(kBase + "error/broken.cfg"), "{");
    EXPECT_FALSE(approot::Exists(kBase + "bad.cfg"));
    // Files without the .cfg suffix and the nameless ".cfg" are left where they are. The nameless
    // one is logged as skipped.
    EXPECT_TRUE(approot::Exists(kBase + "notes.txt"));
    EXPECT_TRUE(approot::Exists(kBase + ".cfg"));
    EXPECT_TRUE(approot::SyslogHas("err", "skip [/usr/vant/etc/vantservice.d/.cfg]: no service name"));

    // Added after the error folder exists, so the next enumeration meets an existing folder.
    Put(kBase + "later.cfg", "[]");
    List names;
    // VANTServiceEnum gives bare service names, without folder or ".cfg".
    ASSERT_EQ(VANTServiceEnum(&names.p), 0);
    got = names.Items();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"also", "good"}));
    EXPECT_TRUE(approot::Exists(kBase + "error/later.cfg"));
    // The mkdir failure (errno 17, the folder already exists) is logged, and later.cfg is still
    // moved into it.
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to mkdir [/usr/vant/etc/vantservice.d/error] errno=17/File exists"));
    EXPECT_EQ(VANTServiceEnum(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

// ---------- the update run's reset on build 7135 ----------

// The updater's reset after a failed run: on build 7135 "vantos-upgrade" goes
// out of every package service's "custom" list, written back in the runtime
// layer; other services and other builds are left alone.
TEST_F(ServiceCfg, UpgradeReasonIsRemovedFromPackageServices)
{
    // pkga is a package with a runtime list and one extra member. pkgb is a package with no
    // runtime file. plain is not a package, and its runtime list also holds "vantos-upgrade".
    Put(kBase + "pkga.cfg", BaseCfg("yes", R"(,"is_package":"yes")"));
    const std::string pkgaRuntime = R"({"custom":["x","vantos-upgrade","y"],"keep":"me"})";
    Put(kRuntime + "pkga.cfg", pkgaRuntime);
    Put(kBase + "pkgb.cfg", BaseCfg("yes", R"(,"is_package":"yes")"));
    Put(kBase + "plain.cfg", BaseCfg("yes"));
    const std::string plainRuntime = R"({"custom":["vantos-upgrade"]})";
    Put(kRuntime + "plain.cfg", plainRuntime);

    // On build 7136 the reset only logs that there is nothing to do, and pkga's runtime file keeps
    // its exact bytes.
    Put("/etc.defaults/VERSION", "majorversion=\"7\"\nbuildnumber=\"7136\"\n");
    UPDTResetUpgradeReason();
    EXPECT_TRUE(approot::SyslogHas("err", "No need to reset reason for v.7136 "));
    EXPECT_EQ(approot::ReadFile(kRuntime + "pkga.cfg"), pkgaRuntime);

    Put("/etc.defaults/VERSION", "majorversion=\"7\"\nbuildnumber=\"7135\"\n");
    UPDTResetUpgradeReason();
    // Only "vantos-upgrade" is dropped, and x and y keep their order. The rewritten custom member
    // follows "keep".
    EXPECT_EQ(Canon(approot::ReadFile(kRuntime + "pkga.cfg")), Canon(R"({"keep":"me","custom":["x","y"]})"));
    // A package without a runtime file gets none created. The non-package service keeps its list
    // byte for byte.
    EXPECT_FALSE(approot::Exists(kRuntime + "pkgb.cfg"));
    EXPECT_EQ(approot::ReadFile(kRuntime + "plain.cfg"), plainRuntime);
}

}  // namespace
