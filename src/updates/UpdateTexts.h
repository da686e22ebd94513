// The fixed texts of the application's update client: log lines, alert titles, alert texts and
// buttons. Pieces that take values are joined where they are used; each piece is here once.
#pragma once

#include <string_view>

namespace norv::UpdateTexts {

// Log prefix of every line.
inline constexpr std::string_view logPrefix = "[update] ";

// The page's update actions that start a read ("status" starts nothing).
inline constexpr std::string_view checkAction = "check";
inline constexpr std::string_view installAction = "install";

// Start and the feed location.
inline constexpr std::string_view feedLine = "[update] feed ";
// Stands between the feed address and a plain number of seconds. The unit is in thenDaily, so the
// value goes in without one: "; first check in 30 s, then daily".
inline constexpr std::string_view firstCheckIn = "; first check in ";
inline constexpr std::string_view thenDaily = " s, then daily";
inline constexpr std::string_view overrideInUse = "[update] FEED OVERRIDE in use: ";
inline constexpr std::string_view ignoringOverride = "[update] ignoring the feed override ";
// Host names follow, joined by listSeparator and ended by the piece "only": ": a Release build
// reads https on a.example, b.example only".
inline constexpr std::string_view releaseReadsHttpsOn = ": a Release build reads https on ";
inline constexpr std::string_view listSeparator = ", ";
inline constexpr std::string_view only = " only";

// The report of the last update.
inline constexpr std::string_view lastUpdate = "[update] last update: ";
inline constexpr std::string_view versionArrow = " -> ";
inline constexpr std::string_view okIs = " ok=";
inline constexpr std::string_view errorIs = " error=";
// The three spaces after the prefix indent an entry, so it reads as belonging to the lastUpdate
// line above it in the log.
inline constexpr std::string_view lastUpdateLogEntry = "[update]   ";
inline constexpr std::string_view unreadableReportAt = "[update] last update: unreadable report at ";
inline constexpr std::string_view lastResultName = "last-update-result.json";

// The feed check.
inline constexpr std::string_view noReadableVersion = "[update] this build has no readable version; not checking";
inline constexpr std::string_view checkRefused = " check: ";
// A bare reason, lower-case and with neither prefix nor full stop, so that it can end a line after
// checkRefused: " check: an install is under way".
inline constexpr std::string_view installUnderWay = "an install is under way";
inline constexpr std::string_view nothingToInstall = "nothing to install";
inline constexpr std::string_view joinsCheck = "joins the check already running";
inline constexpr std::string_view userAgentField = "User-Agent";
inline constexpr std::string_view userAgentProduct = "NORV/";
inline constexpr std::string_view userAgentSystem = " macOS";
inline constexpr std::string_view checking = "[update] checking ";
inline constexpr std::string_view running = " (running ";
// Closes a parenthesis that an earlier piece left open. In install() it follows the error's
// localized description, which serviceDidNotAnswer introduces with " (".
inline constexpr std::string_view closeParenthesis = ")";
inline constexpr std::string_view checkFailed = "[update] check failed: ";
inline constexpr std::string_view checkFailedHttp = "[update] check failed: HTTP ";
inline constexpr std::string_view feedNotInForm = "[update] the feed is not in the expected form";
inline constexpr std::string_view couldNotCheck =
    "NORV could not check for updates. Check the internet connection and try again.";
// Leaves its parenthesis open for the status code, and tryAgainLater closes it: with 503 the alert
// reads "NORV could not check for updates (HTTP 503). Try again later."
inline constexpr std::string_view couldNotCheckHttp = "NORV could not check for updates (HTTP ";
inline constexpr std::string_view tryAgainLater = "). Try again later.";
inline constexpr std::string_view couldNotRead = "NORV could not read the update information. Try again later.";

// The result of a check.
inline constexpr std::string_view needsMacOS = " needs macOS ";
inline constexpr std::string_view thisMacRuns = "; this Mac runs ";
inline constexpr std::string_view skipped = "; skipped";
inline constexpr std::string_view product = "NORV ";
// Continues a sentence begun with product and needsMacOS, and still needs a version and fullStop:
// "NORV 3.0 needs macOS 15 or later. This Mac stays on NORV 2.9."
inline constexpr std::string_view orLaterStaysOn = " or later. This Mac stays on NORV ";
inline constexpr std::string_view fullStop = ".";
// Ends inside an open parenthesis, so the version from the feed and then closeParenthesis have to
// follow.
inline constexpr std::string_view isCurrent = " is current (feed offers ";
inline constexpr std::string_view latestVersion = "You are running the latest version.";
inline constexpr std::string_view installing = "[update] installing ";
inline constexpr std::string_view asThePageAsked = "), as the page asked";
// Opens a parenthesis for the running version. The pieces that can end this line, such as
// thePageShowsIt, pageNotLoaded and asking, begin with ")" and close it, so closeParenthesis must
// not be added as well.
inline constexpr std::string_view availableRunning = " available (running ";
inline constexpr std::string_view thePageShowsIt = "); the page shows it";

// Alerts.
inline constexpr std::string_view alertTitle = "Update NORV";
inline constexpr std::string_view okButton = "OK";

// The offer.
inline constexpr std::string_view pageNotLoaded = "); the page has not loaded, nothing asks yet";
inline constexpr std::string_view askingLater = " available; asking later (until ";
inline constexpr std::string_view asking = "); asking";
inline constexpr std::string_view isAvailable = " is available";
inline constexpr std::string_view youHave = "You have NORV ";
// The leading full stop ends the youHave sentence, so the version before it goes in bare. The
// number after it has to be in megabytes, as megabytesKeepWorking supplies the unit: "You have
// NORV 2.9. Download the update now? It is 80 MB; NORV keeps working while it downloads."
inline constexpr std::string_view downloadNow = ". Download the update now? It is ";
inline constexpr std::string_view megabytesKeepWorking = " MB; NORV keeps working while it downloads.";
inline constexpr std::string_view downloadButton = "Download";
inline constexpr std::string_view laterButton = "Later";
inline constexpr std::string_view downloadSkippedBusy = "[update] download skipped: busy";
inline constexpr std::string_view later = "[update] later";

// The download.
inline constexpr std::string_view noUrlFor = "no URL for ";
inline constexpr std::string_view couldNotDownload = "The update could not be downloaded.";
inline constexpr std::string_view downloading = "Downloading NORV ";
// A single character on screen but three bytes in UTF-8, which matters to code that measures or
// cuts the joined text by size().
inline constexpr std::string_view ellipsis = "\u2026";
inline constexpr std::string_view keepsWorking = "NORV keeps working while it downloads.";
inline constexpr std::string_view cancelButton = "Cancel";
inline constexpr std::string_view downloadingLine = "[update] downloading ";
inline constexpr std::string_view bytesClose = " bytes)";
inline constexpr std::string_view openParenthesis = " (";
inline constexpr std::string_view downloadCancelled = "[update] download cancelled";
inline constexpr std::string_view downloadFailed = "download failed: ";
// Sets the alert's main sentence apart from its detail; installAnswered() puts it between
// couldNotInstall and the reason.
inline constexpr std::string_view twoLineBreaks = "\n\n";
inline constexpr std::string_view downloadRefused = "download refused: ";
inline constexpr std::string_view couldNotVerify = "The update could not be verified and was discarded.";
// States two results at once, so it is true only after both the size and the SHA-512 comparison
// have succeeded.
inline constexpr std::string_view downloadVerified = "[update] download verified: size and SHA-512 match the feed";

// The install offer.
inline constexpr std::string_view readyToInstall = " is ready to install";
// Describes what follows a successful hand-over: installAnswered() terminates the application once
// the service reports the archive staged, and the swap and relaunch are left to the updater.
inline constexpr std::string_view quitsInstallsReopens =
    "NORV quits, installs the update and reopens by itself. Install now?";
inline constexpr std::string_view installAndRelaunchButton = "Install and Relaunch";
inline constexpr std::string_view laterDownloadDiscarded = "[update] later; download discarded";

// The install request.
inline constexpr std::string_view serviceDidNotAnswer = "NORV's updater service did not answer (";
// Kept without a full stop because it is used twice: after notInstalled in the failure text, and
// in the alert, where installAnswered() uppercases its first character and appends fullStop.
inline constexpr std::string_view serviceMissing = "NORV's updater service is missing from this build";
// Carries the log prefix itself, as install() hands the joined line straight to logLine(). The
// version comes last, so the trailing space is needed.
inline constexpr std::string_view askingToStage = "[update] asking the updater service to stage ";
// Has no log prefix, unlike its neighbours, because it goes to installFailed() and not to
// logLine(). With serviceMissing the text is "not installed: NORV's updater service is missing
// from this build".
inline constexpr std::string_view notInstalled = "not installed: ";
// First paragraph of the alert, a full sentence of its own. A quiet install passes no alert text,
// so there only the notInstalled text is handed on.
inline constexpr std::string_view couldNotInstall = "The update could not be installed.";
// Joined with the version and stagedQuitting, and logged just before the application is told to
// terminate: "[update] the updater has 3.0 staged; quitting so it can swap the bundle and
// relaunch".
inline constexpr std::string_view theUpdaterHas = "[update] the updater has ";
inline constexpr std::string_view stagedQuitting = " staged; quitting so it can swap the bundle and relaunch";

}  // namespace norv::UpdateTexts
