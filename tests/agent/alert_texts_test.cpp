// The shipped error list read as the user meets it: every alert code that
// the core or the agent sends explains, in each language, the fault of the
// place that sends it, and nothing of another place's fault.
#include <gtest/gtest.h>

#include "agent/ui/string_tables.h"
#include "common/plist/plist_read.h"
#include "platform/files/file_io.h"

namespace tvlx::test {
namespace {


struct Words {
  const char* korean;
  const char* english;
  const char* chinese;
};

struct Case {
  const char* code;
  const char* sender;
  Words must;      // a word of the meaning, in each language
  Words must_not;  // a word of a neighbouring code's meaning
};

constexpr Words kNetwork{"네트워크", "network", "网络"};
constexpr Words kAndroid{"Android", "Android", "Android"};
constexpr Words kEncoder{"인코", "encod", "编码"};

const Case kCases[] = {
    {"A0020002", "the Wi-Fi discovery when its service is missing", kNetwork, kAndroid},
    {"A0020003", "the adb scan when adb fails (and the diagnosis)", kAndroid, kNetwork},
    {"A0020004", "the diagnosis: an Android tablet that has not allowed debugging", {"디버깅", "debugging", "调试"},
     kNetwork},
    {"A0020005", "the recovery: the mobile device service of the other tablets",
     {"Apple Mobile Device Service", "Apple Mobile Device Service", "Apple Mobile Device Service"}, kAndroid},
    {"A0030001", "the virtual display missing", {"디스플레이", "display", "显示"}, {"펜", "pen", "笔"}},
    {"A0030002", "the virtual pen and touch device missing", {"펜", "pen", "笔"}, {"디스플레이", "display", "显示"}},
};

// The encoder's codes all speak of the encoder; each also says what went
// wrong at its own step, and nothing of another step's fault.
struct EncoderCase {
  const char* code;
  const char* sender;
  Words step;
};

const EncoderCase kEncoderCases[] = {
    {"D0020001", "no encoder for the tablet's format", {"찾", "found", "找不到"}},
    {"D0020002", "the encoder could not be set up (its context not allocated)", {"설정", "set up", "设置"}},
    {"D0020003", "no encode context for a picture", {"컨텍스트", "context", "上下文"}},
    {"D0020004", "a picture the encoder refused", {"화면", "picture", "画面"}},
    {"D0020005", "no packet from the encoder", {"데이터", "encoded data", "数据"}},
};

TEST(AlertTexts, EachSentCodeExplainsItsOwnFaultInEveryLanguage) {
  std::string bytes =
      platform::read_file(std::string(TVLX_STRING_TABLES) + "/lang_error_list.xml", 1 << 20).value();
  Plist::dictionary_type root;
  Plist::readPlistDictionary(bytes.data(), static_cast<int64_t>(bytes.size()), root);
  LoadErrorList(root);
  struct Language {
    int index;
    const char* Words::*word;
  };
  for (Language language : {Language{LANGUAGE_KOREAN, &Words::korean}, Language{LANGUAGE_ENGLISH, &Words::english},
                            Language{LANGUAGE_CHINESE, &Words::chinese}}) {
    SelectLanguage(language.index);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.code) + " from " + c.sender + ", language " + std::to_string(language.index));
      const std::optional<std::string> text = GetErrorText(c.code);
      ASSERT_TRUE(text.has_value());
      EXPECT_NE(text->find(c.must.*language.word), std::string::npos) << *text;
      EXPECT_EQ(text->find(c.must_not.*language.word), std::string::npos) << *text;
    }
    for (const EncoderCase& c : kEncoderCases) {
      SCOPED_TRACE(std::string(c.code) + " from " + c.sender + ", language " + std::to_string(language.index));
      const std::optional<std::string> text = GetErrorText(c.code);
      ASSERT_TRUE(text.has_value());
      EXPECT_NE(text->find(kEncoder.*language.word), std::string::npos) << *text;
      for (const EncoderCase& other : kEncoderCases) {
        const bool own = &other == &c;
        EXPECT_EQ(text->find(other.step.*language.word) != std::string::npos, own)
            << *text << (own ? " lacks " : " has ") << other.step.*language.word;
      }
    }
  }
  ClearStringTables();
}

}  // namespace
}  // namespace tvlx::test
