// The ids of the program's resources and of the controls in its dialogs.
#pragma once

namespace bv {

constexpr int kTitleString = 103;
constexpr int kMainTextString = 106;
// The string, the menu and the accelerator table can share 109, because Windows looks resources up
// by type as well as by id.
constexpr int kClassNameString = 109;
constexpr int kLargeIcon = 107;
constexpr int kSmallIcon = 108;
constexpr int kMainMenu = 109;
constexpr int kAccelerators = 109;
constexpr int kCommandInfo = 104;
constexpr int kCommandQuit = 105;

constexpr int kLanguageDialog = 1000;
constexpr int kLanguageList = 1001;

constexpr int kSelectionDialog = 188;
constexpr int kHeadingText = 5000;
constexpr int kDescriptionText = 5001;
constexpr int kWarningText = 5002;
constexpr int kSourceLabel = 5003;
constexpr int kTargetLabel = 5004;
constexpr int kSourceList = 1219;
constexpr int kTargetList = 1217;
// 1 and 2 equal IDOK and IDCANCEL, the ids the dialog manager sends for Enter without another
// default button and for Escape, so the keyboard reaches these buttons too.
constexpr int kCloneButton = 1;
constexpr int kAbortButton = 2;
constexpr int kInfoButton = 4;

constexpr int kProgressDialog = 195;
constexpr int kStatusGroup = 1002;
constexpr int kProgressBar = 1003;
constexpr int kElapsedLabel = 1101;
constexpr int kRemainingLabel = 1107;
constexpr int kElapsedField = 1108;
constexpr int kRemainingField = 1109;
constexpr int kProgressTimerId = 4;
// In milliseconds, as SetTimer takes it.
constexpr unsigned kProgressTimerPeriod = 750;

}  // namespace bv
