// The updater's own window titles and notice texts that scenarios wait for or compare, in one
// place (UTF-8 here, compiled to cp932 like the updater's).
#pragma once
#include <string>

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

constexpr char kFolderUnknownNotice[] =
    "インストール先が特定できませんでした\n本体プログラムをインストールしてから実行してください";
constexpr char kTooOldNotice[] = "アップデート元のバージョンが不適合です";
constexpr char kAlreadyAppliedNotice[] = "既にアップデート適応済みです";
constexpr char kNetworkPathNotice[] = "ネットワークドライブには対応していません。\nローカルドライブを選択して下さい。";
constexpr char kDriveRootNotice[] = "ルートには適応できません";
constexpr char kPathTooLongNotice[] = "インストール先のパスが長すぎます\n短いパスのフォルダを指定してください";

// The question whether to choose the install folder by hand, for the game `game_name`.
inline std::string ManualQuestion(const std::string& game_name) {
  return "[ " + game_name + " ] 本体のインストール先を特定できませんでした。\nインストール先を手動で指定しますか？";
}
// The notice for a chosen folder without the game's key file.
inline std::string KeyFileMissing(const std::string& game_name) {
  return "指定されたフォルダには [ " + game_name + " ] 本体は発見できませんでした";
}
// The question that confirms the install folder before anything is written.
inline std::string Confirmation(const std::string& folder) { return "[" + folder + "]をアップデートします"; }

}  // namespace e2e
