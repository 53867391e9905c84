#include "main_window/options.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::main_window {
namespace {

std::vector<std::string> args(std::initializer_list<const char*> rest) {
  std::vector<std::string> out{"/opt/orvane/orvane-native"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(CommandLine, ModesAndTheirOrder) {
  struct Case {
    std::vector<std::string> arguments;
    RunKind run;
  };
  const std::vector<Case> cases = {
      {args({}), RunKind::Window},
      {args({"--verify-install", "--verify-service"}), RunKind::VerifyService},
      {args({"--verify-native", "--verify-install"}), RunKind::VerifyInstall},
      {args({"--verify-native", "--service-stdio", "/tmp/events.sqlite"}), RunKind::ServiceStdio},
      {args({"--verify-native", "--service-stdio"}), RunKind::VerifyNative},  // no path: ignored
      {args({"--service-stdio"}), RunKind::Window},
      {args({"--verify-service=1", "--VERIFY-SERVICE", "verify-service"}), RunKind::Window},
      {args({"--config", "--verify-native"}), RunKind::VerifyNative},  // a value is an argument too
  };
  for (const Case& c : cases) {
    auto options = parse_command_line(c.arguments);
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(run_kind(*options), c.run) << c.arguments.back();
  }
  auto stdio = parse_command_line(args({"--service-stdio", "a.sqlite", "--service-stdio", "b"}));
  ASSERT_TRUE(stdio.ok());
  EXPECT_EQ(stdio->service_stdio_journal, "a.sqlite");
}

TEST(CommandLine, CameraAdapter) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> adapter;  // nothing with ok: no adapter; error below
    bool ok;
  };
  const std::vector<Case> cases = {
      {args({"--camera-adapter=directshow"}), "directshow", true},
      {args({"--camera-adapter=media-foundation", "--verify-native"}), "media-foundation", true},
      {args({"--camera-adapter", "directshow"}), std::nullopt, true},  // without "=": ignored
      {args({}), std::nullopt, true},
      {args({"--camera-adapter=foo"}), std::nullopt, false},
      {args({"--camera-adapter="}), std::nullopt, false},
      {args({"--camera-adapter=DirectShow"}), std::nullopt, false},
      {args({"--camera-adapter=directshow", "--camera-adapter=directshow"}), std::nullopt, false},
      {args({"--verify-service", "--camera-adapter=x"}), std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto options = parse_command_line(c.arguments);
    ASSERT_EQ(options.ok(), c.ok) << c.arguments.back();
    if (options.ok()) {
      EXPECT_EQ(options->camera_adapter, c.adapter);
    } else {
      EXPECT_EQ(options.error().full(), "Ungültiger Kameraadapter");
    }
  }
}

TEST(CommandLine, WindowOptions) {
  auto o = parse_command_line(args({"--config", "/c/x.json", "--smoke-ui", "--language=fr",
                                    "--language=en", "--language=de", "--smoke-page", "3",
                                    "--smoke-camera-selection"}));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->config_path, "/c/x.json");
  EXPECT_TRUE(o->smoke_ui);
  EXPECT_TRUE(o->smoke_camera_selection);
  EXPECT_EQ(o->smoke_page, "3");
  EXPECT_TRUE(o->language_fixed);
  EXPECT_TRUE(o->english);  // the first known value decides
  EXPECT_TRUE(takes_instance_lock(*o));

  EXPECT_FALSE(o->sign_in_from_input);
  EXPECT_FALSE(o->play_pictures);

  auto plain = parse_command_line(args({"--language=en"}));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->language_fixed);  // only with --smoke-ui or --layout-preview
  EXPECT_FALSE(plain->english);

  // The road's window run: the sign-in from standard input, the play page's pictures.
  auto road = parse_command_line(args({"--sign-in-from-input", "--play-pictures", "/tmp/p", "--play-pictures", "/x"}));
  ASSERT_TRUE(road.ok());
  EXPECT_TRUE(road->sign_in_from_input);
  EXPECT_EQ(road->play_pictures, "/tmp/p");  // the first one
  EXPECT_EQ(run_kind(*road), RunKind::Window);
  EXPECT_TRUE(takes_instance_lock(*road));
  auto last = parse_command_line(args({"--play-pictures"}));
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(last->play_pictures);  // without its folder

  auto preview = parse_command_line(args({"--layout-preview"}));
  ASSERT_TRUE(preview.ok());
  EXPECT_TRUE(preview->layout_preview);
  EXPECT_FALSE(preview->layout_preview_target);
  EXPECT_TRUE(preview->language_fixed);
  EXPECT_FALSE(preview->english);
  EXPECT_FALSE(takes_instance_lock(*preview));

  auto check = parse_command_line(args({"--verify-window"}));
  ASSERT_TRUE(check.ok());
  EXPECT_FALSE(takes_instance_lock(*check));
}

TEST(CommandLine, UpdateNotice) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {args({}), std::nullopt},
      {args({"--updated=0.56.1"}), "✓ Update auf 0.56.1 installiert – alles bereit"},
      {args({"--updated="}), "✓ Update auf  installiert – alles bereit"},
      {args({"--update-failed", "--updated=1", "--updated=2"}),
       "✓ Update auf 1 installiert – alles bereit"},
      {args({"--update-failed"}),
       "Update konnte nicht installiert werden – die bisherige Version läuft weiter"},
      {args({"--updated"}), std::nullopt},
  };
  for (const Case& c : cases) {
    auto options = parse_command_line(c.arguments);
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(update_notice(*options), c.notice);
  }
}

TEST(CommandLine, NumberScanners) {
  const std::pair<std::string, std::optional<int>> whole[] = {
      {"7", 7},   {"+7", 7},  {"-2", -2}, {"abc", std::nullopt}, {"", std::nullopt},
      {"+-2", std::nullopt}, {"2.5", std::nullopt}, {" 1", std::nullopt}, {"2147483648", std::nullopt},
  };
  for (const auto& [text, want] : whole) EXPECT_EQ(whole_number(text), want) << text;
  EXPECT_EQ(decimal_number("1280"), 1280.0f);
  EXPECT_EQ(decimal_number("+12.5"), 12.5f);
  EXPECT_TRUE(std::isinf(*decimal_number("INFINITY")));
  EXPECT_TRUE(std::isinf(*decimal_number("-Inf")));
  EXPECT_TRUE(std::isnan(*decimal_number("NaN")));
  EXPECT_FALSE(decimal_number("12px"));
  EXPECT_FALSE(decimal_number(""));
}

TEST(CommandLine, PreviewOptions) {
  const std::vector<std::string> args = {"orvane-native", "--layout-preview", "out.ppm", "--width", "1280",
                                         "--page", "abc", "--demo", "--admin", "--diagnostics", "--interrupted",
                                         "--image"};
  const PreviewOptions o = preview_options(args);
  EXPECT_EQ(o.width, 1280.0f);
  EXPECT_EQ(o.height, 540.0f);  // missing: the default
  EXPECT_EQ(o.page, 1);         // unparsable: page 1
  EXPECT_TRUE(o.demo);
  EXPECT_TRUE(o.admin);
  EXPECT_FALSE(o.reporter);
  EXPECT_TRUE(o.diagnostics);
  EXPECT_FALSE(preview_options({"x"}).diagnostics);
  EXPECT_TRUE(o.interrupted);
  EXPECT_FALSE(o.import_page);
  EXPECT_TRUE(preview_options({"x", "--import"}).import_page);
  EXPECT_FALSE(o.image);  // the last argument has no value
  EXPECT_EQ(preview_options({"x", "--page", "-3"}).page, -3);  // not limited
  EXPECT_EQ(preview_options({"x", "--width", "inf"}).width, 960.0f);
  EXPECT_EQ(preview_options({"x", "--height", "-5"}).height, 540.0f);
}

TEST(CommandLine, SmokePageIsLimited) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<int>>>{
           {"9", 5}, {"-2", 0}, {"3", 3}, {"x", std::nullopt}}) {
    Options options;
    options.smoke_page = text;
    EXPECT_EQ(smoke_page(options), want) << text;
  }
  EXPECT_EQ(smoke_page(Options{}), std::nullopt);
}

}  // namespace
}  // namespace orv::main_window
