// The window's call queue and its UI dispatch without a window: no display is
// opened; the test thread plays the UI thread by turning GLib's default loop.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "bridge/envelope.h"
#include "bridge/registry.h"
#include "call_queue.h"
#include "clock.h"
#include "error.h"
#include "json.h"
#include "platform.h"
#include "session_file.h"
#include "ui_dispatch.h"

namespace fs = std::filesystem;
using qalvex::Json;
using namespace qalvex::desktop;

namespace {

// Turns the UI loop until done() or 20 s have passed.
bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return true;
}

// Turns the UI loop for a while, running whatever arrives meanwhile.
void spin_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
}

// Printing waits until the test lets it finish, as a print job waits for the UI thread.
class HeldPrinter : public qalvex::Platform {
 public:
  explicit HeldPrinter(fs::path temp) : temp_(std::move(temp)), release_(released_.get_future().share()) {}
  std::optional<fs::path> choose_save_path(const std::string&) override { return std::nullopt; }
  fs::path temp_dir() override { return temp_; }
  void print_to_pdf(const fs::path&, const std::optional<qalvex::PaperSize>&) override {
    printing_ = true;
    release_.wait();
  }
  void open_file(const fs::path&) override {}

  bool printing() const { return printing_; }
  void release() {
    if (!released_once_.exchange(true)) released_.set_value();
  }

 private:
  fs::path temp_;
  std::promise<void> released_;
  std::shared_future<void> release_;
  std::atomic<bool> printing_{false};
  std::atomic<bool> released_once_{false};
};

// One answer as the UI thread received it.
struct Answer {
  bool delivered = false;
  std::string envelope;
  std::thread::id thread;
  int position = -1;  // among all deliveries of the test
};

class CallQueueTest : public ::testing::Test {
 protected:
  CallQueueTest()
      : dir_(make_dir()),
        clock_(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}}),
        platform_(dir_),
        app_(std::make_unique<qalvex::AppState>(qalvex::open_data_folder(dir_ / "data"), dir_ / "data", clock_,
                                                platform_)),
        registry_(qalvex::make_registry()),
        session_(dir_ / "data" / "desktop-session") {}

  ~CallQueueTest() override {
    platform_.release();
    ui_.close();
    queue_.reset();
    app_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static fs::path make_dir() {
    char* made = g_dir_make_tmp("qalvex-call-queue-XXXXXX", nullptr);
    fs::path dir(made);
    g_free(made);
    return dir;
  }

  // A queue over the data folder, as a window opening on it makes one.
  CallQueue& open_queue() {
    queue_ = std::make_unique<CallQueue>(*app_, registry_, session_,
                                         [this](std::function<void()> task) { return ui_.post(std::move(task)); });
    return *queue_;
  }

  std::shared_ptr<Answer> submit(const std::string& name, const std::string& args) {
    auto answer = std::make_shared<Answer>();
    queue_->submit(BridgeCall{name, args}, [this, answer](const std::string& envelope) {
      answer->delivered = true;
      answer->envelope = envelope;
      answer->thread = std::this_thread::get_id();
      answer->position = deliveries_++;
    });
    return answer;
  }

  // Sends one call and waits for its answer's envelope.
  Json call(const std::string& name, const Json& args = Json::object()) {
    auto answer = submit(name, args.dump());
    EXPECT_TRUE(spin_until([&] { return answer->delivered; })) << name;
    return answer->delivered ? Json::parse(answer->envelope) : Json();
  }

  static Json register_first_account() {
    return {{"input", {{"username", "مدير المختبر"}, {"password", "سر-12345"}}}};
  }
  static std::string admin_settings() {
    return Json{{"currency", "ر.س"}, {"expiryWarningDays", 60}, {"expiryDangerDays", 14}, {"actorRole", "admin"}}
        .dump();
  }

  fs::path dir_;
  qalvex::FixedClock clock_;
  HeldPrinter platform_;
  std::unique_ptr<qalvex::AppState> app_;
  qalvex::Registry registry_;
  SessionFile session_;
  UiDispatch ui_;
  std::unique_ptr<CallQueue> queue_;
  int deliveries_ = 0;
};

// Calls sent together, and the exact envelope each one is answered with.
struct EnvelopeCase {
  const char* name;
  const char* args;
  const char* envelope;
};

const EnvelopeCase kEnvelopes[] = {
    {"no_such_command", "{}", R"({"ok":false,"error":"Command no_such_command not found"})"},
    {"list_employees", "{}", R"({"ok":true,"result":[]})"},
    {"login", "{}",
     R"({"ok":false,"error":"invalid args `input` for command `login`: command login missing required key input"})"},
    {"login", R"({"input":{"username":"أحمد","password":"خطأ-خطأ"}})",
     R"({"ok":false,"error":"اسم المستخدم أو كلمة المرور غير صحيحة"})"},
    {"update_settings", R"({"currency":"x","expiryWarningDays":1,"expiryDangerDays":1,"actorRole":"admin"})",
     R"({"ok":false,"error":"انتهت الجلسة، الرجاء تسجيل الدخول من جديد"})"},
    {"get_organization", "{}", nullptr},  // answered ok; its fields are the organization's own
};

TEST_F(CallQueueTest, CallsSentTogetherAnswerOnTheUiThreadInArrivalOrder) {
  open_queue();
  std::vector<std::shared_ptr<Answer>> answers;
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : kEnvelopes) answers.push_back(submit(c.name, c.args));
  }
  ASSERT_TRUE(spin_until([&] { return answers.back()->delivered; }));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const EnvelopeCase& c = kEnvelopes[i % std::size(kEnvelopes)];
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    ASSERT_TRUE(answers[i]->delivered);
    EXPECT_EQ(answers[i]->position, static_cast<int>(i));
    EXPECT_EQ(answers[i]->thread, std::this_thread::get_id());
    if (c.envelope) {
      EXPECT_EQ(answers[i]->envelope, c.envelope);
    } else {
      EXPECT_TRUE(Json::parse(answers[i]->envelope)["ok"].get<bool>()) << answers[i]->envelope;
    }
  }
  EXPECT_EQ(queue_->answered(), static_cast<int>(answers.size()));
}

TEST_F(CallQueueTest, ArgumentsAsSentAreDecodedByTheBridge) {
  open_queue();
  const std::string settings = Json::parse(call("get_settings").dump()).dump();
  // Blank text is no arguments; anything else that is not one JSON object is refused.
  const struct {
    const char* args;
    bool ok;
  } kArgs[] = {{"", true}, {" \n", true}, {"{", false}, {"[1,2]x", false}, {"[1]", false}, {"\"text\"", false}};
  for (const auto& c : kArgs) {
    auto answer = submit("get_settings", c.args);
    ASSERT_TRUE(spin_until([&] { return answer->delivered; })) << c.args;
    const Json envelope = Json::parse(answer->envelope);
    ASSERT_EQ(envelope["ok"].get<bool>(), c.ok) << c.args << " -> " << answer->envelope;
    if (c.ok) {
      EXPECT_EQ(envelope.dump(), settings) << c.args;
    } else {
      ASSERT_TRUE(envelope["error"].is_string()) << answer->envelope;
      EXPECT_FALSE(envelope["error"].get<std::string>().empty()) << c.args;
      // The envelope of that message is the one every front end writes.
      EXPECT_EQ(answer->envelope, qalvex::error_envelope(envelope["error"].get<std::string>()));
    }
  }
}

TEST_F(CallQueueTest, SessionOpenedByACallIsTheCallerOfTheNextAndIsStored) {
  open_queue();
  // Sent together: the second runs as the session the first opened.
  auto registered = submit("register_employee", register_first_account().dump());
  auto settings = submit("update_settings", admin_settings());
  ASSERT_TRUE(spin_until([&] { return settings->delivered; }));
  ASSERT_TRUE(Json::parse(registered->envelope)["ok"].get<bool>()) << registered->envelope;
  EXPECT_EQ(Json::parse(settings->envelope)["result"]["currency"], "ر.س") << settings->envelope;

  // Kept in an owner-only file holding the token alone.
  struct stat st{};
  ASSERT_EQ(::stat(session_.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::optional<std::string> stored = session_.load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(static_cast<std::uintmax_t>(st.st_size), stored->size());
  EXPECT_GE(stored->size(), 32u);
  // Written whole in one step: nothing else of its name is left in the folder.
  int named = 0;
  for (const auto& entry : fs::directory_iterator(session_.path().parent_path())) {
    if (entry.path().filename().string().starts_with("desktop-session")) ++named;
  }
  EXPECT_EQ(named, 1);

  // A queue opened later on the same folder is signed in.
  open_queue();
  EXPECT_TRUE(call("update_settings", Json::parse(admin_settings()))["ok"].get<bool>());
  EXPECT_TRUE(call("logout")["ok"].get<bool>());
  EXPECT_FALSE(fs::exists(session_.path()));
  EXPECT_EQ(call("update_settings", Json::parse(admin_settings()))["error"], qalvex::kSessionExpired);
}

TEST_F(CallQueueTest, SessionFileWithAnythingButHexDigitsIsNoSession) {
  for (const char* text : {"", "  \n", "abc-123", "مدير"}) {
    ASSERT_TRUE(g_file_set_contents(session_.path().c_str(), text, -1, nullptr));
    EXPECT_EQ(session_.load(), std::nullopt) << text;
  }
  ASSERT_TRUE(g_file_set_contents(session_.path().c_str(), "0a1B9f\n", -1, nullptr));
  EXPECT_EQ(session_.load(), "0a1B9f");
}

TEST_F(CallQueueTest, PrintingRunsBesideTheQueueWhileLaterCallsAnswer) {
  open_queue();
  ASSERT_TRUE(call("register_employee", register_first_account())["ok"].get<bool>());
  auto printed = submit("print_to_pdf", R"({"fileName":"إيصال"})");
  auto settings = submit("get_settings", "{}");
  // Answered while the print job is still held.
  ASSERT_TRUE(spin_until([&] { return settings->delivered && platform_.printing(); }));
  EXPECT_FALSE(printed->delivered);
  platform_.release();
  ASSERT_TRUE(spin_until([&] { return printed->delivered; }));
  EXPECT_GT(printed->position, settings->position);
  EXPECT_EQ(printed->thread, std::this_thread::get_id());
  EXPECT_EQ(Json::parse(printed->envelope)["result"], (dir_ / "إيصال.pdf").string()) << printed->envelope;
}

TEST_F(CallQueueTest, ShutdownRunsTheQueuedCallsButDeliversNothingMore) {
  open_queue();
  auto registered = submit("register_employee", register_first_account().dump());
  auto listed = submit("list_employees", "{}");
  // As the window does when it closes: the UI dispatch first, then the queue.
  ui_.close();
  queue_->shutdown();
  spin_for(300);  // would deliver anything still on its way
  EXPECT_FALSE(registered->delivered);
  EXPECT_FALSE(listed->delivered);
  EXPECT_EQ(queue_->answered(), 0);
  // The registration ran and its session was stored.
  EXPECT_TRUE(session_.load());
  qalvex::Response employees = registry_.invoke(*app_, "list_employees", Json::object(), qalvex::Caller{});
  ASSERT_TRUE(employees.ok) << employees.error;
  EXPECT_EQ(Json::parse(employees.json).size(), 1u);
}

// --- the UI dispatch ---------------------------------------------------------

TEST(UiDispatch, TasksFromAnyThreadRunOnTheUiThreadInPostingOrderEvenInANestedLoop) {
  UiDispatch ui;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    // The first task turns a nested loop (as a save dialog does) until the others have run.
    ui.post([&] {
      ran.push_back(0);
      threads.push_back(std::this_thread::get_id());
      while (ran.size() < 6) g_main_context_iteration(nullptr, TRUE);
      ran.push_back(100);
    });
    for (int i = 1; i <= 5; ++i) {
      ui.post([&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
    posted = true;
  });
  ASSERT_TRUE(spin_until([&] { return posted && ran.size() == 7; }));
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 100}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(UiDispatch, ClosingDropsTheWaitingTasksAndBreaksWhatTheyPromised) {
  auto ui = std::make_unique<UiDispatch>();
  std::promise<int> promised;
  std::future<int> answer = promised.get_future();
  bool ran = false;
  ASSERT_TRUE(ui->post([&ran, p = std::make_shared<std::promise<int>>(std::move(promised))] {
    ran = true;
    p->set_value(1);
  }));
  ui->close();
  try {
    answer.get();
    FAIL() << "the dropped task answered";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_FALSE(ui->post([&ran] { ran = true; }));
  // Its idle sources outlive it harmlessly.
  ui.reset();
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

}  // namespace
