/*
 * Checks text lookup by language, the bundle handed out per language code, and the Vietnamese and
 * English dictionaries themselves. The current language is shared by the whole process, so the
 * tests that change it hold a LangGuard, which puts the old one back. The other two tests work on
 * the source tree under kRoot: one compares the dictionary files with each other and with the
 * compiled-in copies, the other pulls literal keys out of the sources by regular expression and
 * looks them up. That key scan consults one dictionary and relies on the comparison to keep both
 * key sets equal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "i18n.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = PROJECT_SOURCE_DIR_PATH;

std::string read_file(const fs::path& p) {
    // Binary mode keeps every byte as stored, which the CR LF and byte-order-mark checks need. A
    // file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names without their braces, as a set: order and repetition do not count, so a translation
// may move them. "{a} of {b}, {a}" gives a and b.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex re(R"(\{(\w+)\})");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out.insert((*it)[1]);
    return out;
}

class LangGuard {
  public:
    LangGuard() : saved_(current_lang()) {}
    ~LangGuard() { set_i18n_lang(saved_); }

  private:
    std::string saved_;
};

}  // namespace

TEST(I18n, LookupAndFallback) {
    LangGuard guard;
    struct Case {
        const char* lang;
        const char* key;
        const char* want;
    };
    // Codes match exactly and by case: "fr", "EN" and "" all land on Vietnamese. A key without a
    // text comes back as itself.
    const Case cases[] = {
        {"en", "vl.err.net", "Could not reach OpenAI"},
        {"vi", "vl.err.net", "Không kết nối được OpenAI"},
        {"en", "core.tray.quit", "Quit"},
        {"vi", "core.tray.open", "Mở"},
        {"en", "no.such.key", "no.such.key"},
        {"en", "_meta", "_meta"},  // an object, not a text
        {"fr", "vl.err.net", "Không kết nối được OpenAI"},
        {"EN", "vl.err.net", "Không kết nối được OpenAI"},
        {"", "vl.err.net", "Không kết nối được OpenAI"},
    };
    for (const auto& c : cases) {
        set_i18n_lang(c.lang);
        EXPECT_EQ(translate(c.key), c.want) << c.lang << " " << c.key;
    }
    set_i18n_lang("");
    EXPECT_EQ(current_lang(), "vi");
    set_i18n_lang("en");
    EXPECT_EQ(current_lang(), "en");
    // Placeholders are the caller's to fill.
    EXPECT_EQ(translate("vl.err.mic"), "Could not open the microphone: {msg}");
}

TEST(I18n, BundleServesOnlyExactCodes) {
    LangGuard guard;
    // The starting language matters: a code that is not exact gets the current language. "EN"
    // gives "vi" here and "en" further down, once the language is "en".
    set_i18n_lang("vi");
    struct Case {
        const char* arg;
        const char* want;
    };
    for (const Case& c :
         {Case{"en", "en"}, Case{"vi", "vi"}, Case{"EN", "vi"}, Case{"", "vi"}, Case{"de", "vi"}}) {
        json b = i18n_bundle(c.arg);
        EXPECT_EQ(b["lang"], c.want) << c.arg;
        EXPECT_EQ(b["dict"]["_meta"]["name"],
                  std::string(c.want) == "en" ? "English" : "Tiếng Việt");
        EXPECT_EQ(b["fallback"]["_meta"]["name"], "Tiếng Việt");
    }
    set_i18n_lang("en");
    json b = i18n_bundle("EN");
    EXPECT_EQ(b["lang"], "en");
    std::vector<std::string> keys;
    // Compared as an ordered list, so a change in the order of the bundle's fields fails too.
    for (auto& [k, v] : b.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"lang", "dict", "fallback", "languages"}));
    EXPECT_EQ(b["languages"].dump(),
              R"([{"code":"vi","name":"Tiếng Việt"},{"code":"en","name":"English"}])");
}

// Both dictionaries: the file format, the same keys in the same order, the same placeholders.
TEST(I18n, DictionariesMatch) {
    std::map<std::string, json> dicts;
    for (const char* lang : {"vi", "en"}) {
        std::string raw = read_file(kRoot / "src/base/i18n" / (std::string(lang) + ".json"));
        ASSERT_FALSE(raw.empty()) << lang;
        EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF") << lang << ": byte-order mark";
        // The test i > 0 keeps a file that starts with LF from reading before the string. "a\r\n"
        // passes; "a\n" stops at i = 1.
        for (size_t i = 0; i < raw.size(); ++i)
            if (raw[i] == '\n') ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << lang << ": bare LF";
        json d = json::parse(raw);
        // Two-space indentation: the file is exactly the pretty print with CR LF.
        std::string pretty = d.dump(2) + "\n";
        // dump() escapes line breaks inside texts, so just the breaks between lines are widened
        // here. The comparison also catches a key written twice, since parsing keeps one entry for
        // it.
        std::string crlf;
        for (char c : pretty) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(raw, crlf) << lang;
        EXPECT_EQ(d, dictionary(lang)) << lang << ": compiled-in copy differs";
        ASSERT_EQ(d.begin().key(), "_meta");
        EXPECT_EQ(d["_meta"].size(), 1u);
        dicts[lang] = d;
    }
    EXPECT_EQ(dicts["vi"]["_meta"]["name"], "Tiếng Việt");
    EXPECT_EQ(dicts["en"]["_meta"]["name"], "English");
    // Equal sizes let the walk below test the end of one dictionary alone. The number includes
    // _meta, so it stands for 335 texts and has to change with each key added or removed.
    ASSERT_EQ(dicts["vi"].size(), 336u);
    ASSERT_EQ(dicts["en"].size(), 336u);
    static const std::regex key_shape(R"(^[a-z]+(\.[A-Za-z_]+)+$)");
    auto vi = dicts["vi"].begin(), en = dicts["en"].begin();
    // Starts one past _meta, which is an object and would fail the key shape and the string check.
    for (++vi, ++en; vi != dicts["vi"].end(); ++vi, ++en) {
        ASSERT_EQ(vi.key(), en.key());
        EXPECT_TRUE(std::regex_match(vi.key(), key_shape)) << vi.key();
        ASSERT_TRUE(vi->is_string() && en->is_string()) << vi.key();
        EXPECT_FALSE(vi->get<std::string>().empty()) << vi.key();
        EXPECT_EQ(placeholders(*vi), placeholders(*en)) << vi.key();
    }
}

// Every dictionary key written literally in the program and its pages exists.
TEST(I18n, EveryKeyUsedExists) {
    const json& dict = dictionary("vi");
    // translate("key") in C++; t('key') and core.t('key') in scripts; the data-i18n attributes.
    static const std::regex cpp_re(R"re(\btranslate\(\s*"([^"\\]+)")re");
    // Group 1 tells core.t from a plain t, group 2 makes the closing quote match the opening one,
    // group 3 is the key. Excluding $ leaves out template strings with substitutions.
    static const std::regex t_re(R"re((core\.)?\bt\(\s*(['"`])([^'"`\\$]+)\2)re");
    static const std::regex attr_re(
        R"re(data-i18n(?:-title|-placeholder)?\s*=\s*["']([^"']+)["'])re");
    static const std::regex key_shape(R"(^[a-z]+(\.[A-Za-z_]+)+$)");

    std::vector<std::string> missing;
    int checked = 0;
    auto check = [&](const fs::path& file, std::string key) {
        if (!std::regex_match(key, key_shape)) return;  // dynamic prefix or an ordinary text
        ++checked;
        if (!dict.contains(key))
            missing.push_back(file.lexically_relative(kRoot).string() + ": " + key);
    };
    auto scan_dir = [&](const fs::path& dir, auto&& on_file) {
        // A directory that does not exist is passed over in silence; the count of checked keys at
        // the end fails if nothing at all was found.
        if (!fs::exists(dir)) return;
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            on_file(e.path());
        }
    };
    for (const char* d : {"src", "zorvan-ai"}) {
        scan_dir(kRoot / d, [&](const fs::path& p) {
            auto ext = p.extension();
            if (ext != ".cpp" && ext != ".h") return;
            std::string text = read_file(p);
            for (std::sregex_iterator it(text.begin(), text.end(), cpp_re), end; it != end; ++it)
                check(p, (*it)[1]);
        });
    }
    scan_dir(kRoot / "renderer", [&](const fs::path& p) {
        auto ext = p.extension();
        if (ext != ".js" && ext != ".mjs" && ext != ".html") return;
        if (p.string().find("/fonts/") != std::string::npos) return;
        std::string text = read_file(p);
        // Translator pages look keys up without their "vl." prefix: vl/i18nDom.js adds it to
        // its own t() and to the markup it paints. Other lookups (core.t, the page core's
        // hydrate, a page's own lookup) take whole keys.
        static const std::regex imports_t(
            R"re(import\s*\{[^}]*\bt\b[^}]*\}\s*from\s*['"][^'"]*i18nDom\.js['"])re");
        static const std::regex imports_paint(
            R"re(import\s*\{[^}]*\b(applyI18n|initI18n)\b[^}]*\}\s*from\s*['"][^'"]*i18nDom\.js['"])re");
        // i18nDom.js does not import itself, so it is known by name. With short_t, t('err.net') is
        // looked up as "vl.err.net", while core.t('core.tray.quit') stays whole.
        bool short_t = p.filename() == "i18nDom.js" || std::regex_search(text, imports_t);
        bool short_attrs = false;
        if (ext == ".html") {
            // A page's attributes are judged by the script of the same name beside it: for
            // page.html, page.js must import one of the painting functions.
            fs::path script = fs::path(p).replace_extension(".js");
            short_attrs = fs::exists(script) && std::regex_search(read_file(script), imports_paint);
        }
        for (std::sregex_iterator it(text.begin(), text.end(), t_re), end; it != end; ++it) {
            bool core_call = (*it)[1].matched;
            check(p, (short_t && !core_call ? "vl." : "") + (*it)[3].str());
        }
        for (std::sregex_iterator it(text.begin(), text.end(), attr_re), end; it != end; ++it)
            check(p, (short_attrs ? "vl." : "") + (*it)[1].str());
    });
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string s;
        for (auto& m : missing) s += "\n  " + m;
        return "keys missing from the dictionaries:" + s;
    }();
    EXPECT_GT(checked, 0);
}
