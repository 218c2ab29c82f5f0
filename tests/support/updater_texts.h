// The updater's own window titles and notice texts that scenarios wait for or compare, in one
// place (UTF-8 here, compiled to cp932 like the updater's).
#pragma once

namespace e2e {

constexpr char kStartupNotice[] =
    "起動に必要なファイルが不足しています。\nインストールの異常終了、起動するフォルダ異常、等を確認してください。";
constexpr char kDamagedNotice[] =
    "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。";
constexpr char kCalledOffNotice[] = "アップデートを中止しました";
constexpr char kNotInstalledNotice[] = "本体がインストールされていません";
constexpr char kSetupTitle[] = "アップデート先のフォルダの指定";
constexpr char kProgressTitle[] = "ファイルのコピー中...";
constexpr char kEndTitle[] = "インストール終了";
constexpr char kUpdateLabel[] = "アップデート";

}  // namespace e2e
