// The inquiry form on its real page (offscreen): the checks with their
// confirm boxes, the attachment rules on a private attachment folder, file
// names shown as text, and the texts as the mail thread gets them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/ui/inquiry_folder.h"
#include "agent/ui/inquiry_mail.h"
#include "inquiry_page.h"
#include "page_harness.h"
#include "platform/files/known_folders.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;
using namespace tvlx::agent;

// Drives the inquiry form on its real page and checks both what the page shows and what lands on
// disk. The fixture redirects the temp folder to a directory of its own, derives the attachment
// folder from it and then opens the window. Tests put source files in "chosen" and pass them to
// the form, or write straight into the attachment folder to set up a starting state. The last test
// needs no window and checks only how the texts are shaped for the mail.
void write(const std::string& path, size_t size, char fill = 'x') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

class InquiryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    root_ = fs::temp_directory_path() / ("tvlx_inquiry_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "temp");
    fs::create_directories(root_ / "chosen");
    // Has to come before the attachment folder is asked for and the window is built, so that both
    // work under the test's directory.
    platform::set_known_folder_override(platform::KnownFolder::Temp, (root_ / "temp").string());
    folder_ = AttachmentFolder();
    page_ = std::make_unique<InquiryPage>();
    ASSERT_NE(page_->dlg().Dom().byId("voc_email_en"), 0u);
  }
  void TearDown() override {
    // The window goes first, while its folder and the override still exist.
    page_.reset();
    platform::set_known_folder_override(platform::KnownFolder::Temp, std::nullopt);
    fs::remove_all(root_);
  }
  std::string chosen(const std::string& name, size_t size) {
    const std::string path = (root_ / "chosen" / name).string();
    write(path, size);
    return path;
  }
  std::vector<std::string> listed() {
    DomHost& dom = page_->dlg().Dom();
    std::vector<std::string> names;
    for (size_t i = 0; i < dom.allCount(); ++i) {
      const DomHandle e = dom.allItem(i);
      // The whole class attribute must match, not one token of it. Names come out in the order in
      // which the tree numbers its elements.
      if (dom.attr(e, "class") == "right_inquiry_file_name") names.push_back(dom.text(e));
    }
    return names;
  }

  fs::path root_;
  std::string folder_;
  std::unique_ptr<InquiryPage> page_;
};

TEST_F(InquiryTest, FormChecksShowTheirBoxAndKeepTheForm) {
  struct Case {
    const char* name;
    std::string email, title, body, box;
    int result;
  };
  // Each refused row has one flaw, so the expected box points to the rule that fired. The long
  // address has 250 + 12 = 262 characters. The last row passes: no box and result 0.
  const Case cases[] = {
      {"no address", "", "title", "body", "TL0241", 1},
      {"title of blanks", "user@example.org", "   ", "body", "TL0241", 1},
      {"body of blanks", "user@example.org", "title", " \n ", "TL0241", 1},
      {"one-letter top-level domain", "user@example.c", "title", "body", "TL0240", 1},
      {"blank inside", "us er@example.org", "title", "body", "TL0240", 1},
      {"leading blank", " user@example.org", "title", "body", "TL0240", 1},
      {"longer than an address can be", std::string(250, 'a') + "@example.org", "t", "b", "TL0240", 1},
      {"dot and plus, two letters", "first.last+tag@example.de", "title", "body", "", 0},
  };
  InquiryForm& form = page_->dlg().Form();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(page_->type("voc_email_en", c.email));
    ASSERT_TRUE(page_->type("voc_title_en", c.title));
    ASSERT_TRUE(page_->type("voc_body_en", c.body));
    EXPECT_EQ(form.ValidateInquiryForm(), c.result);
    EXPECT_EQ(page_->dlg().ConfirmCode(), c.box);
    // Closes the box before the next row; the last row expects an empty code, so nothing may
    // remain from the row before it.
    page_->endConfirm();
    // Holds for refused rows too: a failed check leaves the typed title in the page.
    EXPECT_EQ(page_->eval("document.getElementById('voc_title_en').value").toStdString(), c.title);
  }
}

TEST_F(InquiryTest, TheLanguageShowsItsOwnFieldsOnly) {
  // Sorted, because the query returns the fields in document order. Only the three English fields
  // are left visible.
  const std::string hidden = page_->eval(
      "Array.from(document.querySelectorAll('textarea')).filter(function(e){return "
      "getComputedStyle(e).display=='none'}).map(function(e){return e.id}).sort().join(',')").toStdString();
  EXPECT_EQ(hidden, "voc_body_ch,voc_body_ko,voc_email_ch,voc_email_ko,voc_title_ch,voc_title_ko");
}

TEST_F(InquiryTest, AttachmentLimitsNamesAndBlockedTypes) {
  InquiryForm& form = page_->dlg().Form();
  fs::create_directories(folder_);

  // report.txt of another size is there: the new one is stored as report(1).txt.
  write(folder_ + "report.txt", 10);
  const std::string report = chosen("report.txt", 20);
  form.AddAttachments({report});
  ASSERT_TRUE(page_->settle());
  EXPECT_EQ(listed(), std::vector<std::string>{"report(1).txt"});
  // The size tells the two files apart: 20 bytes is the new copy, 10 the file that was there
  // before.
  EXPECT_EQ(fs::file_size(folder_ + "report(1).txt"), 20u);
  // A file whose copy kept its own name (same name, same size) adds nothing.
  const std::string shot = chosen("shot.png", 30);
  // The second call finds a file with the same name and size, so the list still gets a single
  // entry.
  form.AddAttachments({shot});
  form.AddAttachments({shot});
  ASSERT_TRUE(page_->settle());
  EXPECT_EQ(listed(), (std::vector<std::string>{"report(1).txt", "shot.png"}));

  // A name with markup stays a name.
  const std::string odd = chosen("<b>bold<img src=x onerror=alert(1)>.png", 5);
  form.AddAttachments({odd});
  ASSERT_TRUE(page_->settle());
  EXPECT_EQ(page_->eval("document.querySelectorAll('#added_imaged b, #added_imaged img:not([width])').length + "
                        "':' + document.querySelectorAll('.right_inquiry_file_name')[2].textContent").toStdString(),
            "0:<b>bold<img src=x onerror=alert(1)>.png");

  // Blocked types stop the pass, whatever their letter case; earlier files stay.
  for (const std::string name : {"setup.exe", "setup.EXE"}) {
    SCOPED_TRACE(name);
    // Each round adds exactly one file: the .exe.jpg name passes because its last extension is
    // jpg, then the .exe name stops the pass.
    const int before = GetAttachmentFileCount(folder_);
    form.AddAttachments({chosen(name + ".jpg", 3), chosen(name, 3)});
    EXPECT_EQ(page_->dlg().ConfirmCode(), "TL0239");
    EXPECT_FALSE(fs::exists(folder_ + name));
    EXPECT_TRUE(fs::exists(folder_ + name + ".jpg"));
    EXPECT_EQ(GetAttachmentFileCount(folder_), before + 1);
  }

  // Too many: nothing of the choice is copied.
  while (GetAttachmentFileCount(folder_) < 9) write(folder_ + std::to_string(GetAttachmentFileCount(folder_)), 1);
  // Six files are there before the loop above, which adds "6", "7" and "8" to make nine. Two more
  // would make eleven, and the count stays at nine because not even the first of the pair is
  // copied.
  form.AddAttachments({chosen("one.png", 1), chosen("two.png", 1)});
  EXPECT_EQ(page_->dlg().ConfirmCode(), "TL0194");
  EXPECT_EQ(GetAttachmentFileCount(folder_), 9);
}

TEST_F(InquiryTest, TooLargeInAllIsRefusedAndRemovingAnItemDeletesItsFile) {
  InquiryForm& form = page_->dlg().Form();
  fs::create_directories(folder_);
  // Leaves room for 10 bytes: a file of 11 goes one over the limit and is refused, one of 10
  // reaches it exactly. This file is written directly, so it counts towards the size but is not in
  // the list.
  write(folder_ + "big.bin", kMaxAttachmentBytes - 10);
  form.AddAttachments({chosen("eleven.png", 11)});
  EXPECT_EQ(page_->dlg().ConfirmCode(), "TL0194");
  EXPECT_FALSE(fs::exists(folder_ + "eleven.png"));
  form.AddAttachments({chosen("ten.png", 10)});  // exactly the limit
  ASSERT_TRUE(page_->settle());
  ASSERT_EQ(listed(), std::vector<std::string>{"ten.png"});

  page_->eval("document.querySelector('.right_inquiry_file_name').click()");
  // The click is handled outside the page, so the item leaves the list some turns of the event
  // loop later.
  ASSERT_TRUE(wait_until([&] { return listed().empty(); }));
  EXPECT_FALSE(fs::exists(folder_ + "ten.png"));
  EXPECT_TRUE(fs::exists(folder_ + "big.bin"));
  // The whole entry must be gone from the page, not only its name.
  EXPECT_EQ(page_->eval("document.querySelectorAll('#added_imaged *').length").toStdString(), "0");
}

TEST(InquiryMailText, TheFormTextsAsTheMailerGetsThem) {
  struct Case {
    const char* name;
    InquiryMail in, out;
  };
  // Title and body are treated differently: quotes are escaped in both, but angle brackets only in
  // the body, so the title "<t>" stays as it is. In the body only the line feed turns into a break
  // tag, which is why the carriage return remains in front of it.
  const Case cases[] = {
      {"two lines keep the carriage return", {u"a@b.de", u"t", u"one\r\ntwo", u"iOS", "f"},
       {u"a@b.de", u"t", u"one\r<br>two", u"iOS", "f"}},
      {"quotes", {u"a@b.de", u"say \"hi\"", u"\"q\"", u"Android", "f"},
       {u"a@b.de", u"say &quot;hi&quot;", u"&quot;q&quot;", u"Android", "f"}},
      {"markup in the body is text", {u"a@b.de", u"<t>", u"<script>x&y</script>", u"iOS", "f"},
       {u"a@b.de", u"<t>", u"&lt;script&gt;x&amp;y&lt;/script&gt;", u"iOS", "f"}},
      {"line feeds out of the title, blanks trimmed", {u" a@b.de\n", u" ti\ntle ", u"  body  ", u" iOS ", "f"},
       {u"a@b.de", u"title", u"body", u"iOS", "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InquiryMail got = ShapeInquiryMail(c.in);
    EXPECT_TRUE(got.address == c.out.address && got.title == c.out.title && got.body == c.out.body &&
                got.tablet_os == c.out.tablet_os);
  }
}

}  // namespace
}  // namespace tvlx::test
