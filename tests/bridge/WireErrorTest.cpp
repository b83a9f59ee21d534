// Every service's rejection rows as the web layer reads them, byte for byte,
// and the one way a row goes out: its message, its code only when it has
// one, and the cause when there is one.

#include "base/Json.h"
#include "bridge/Service.h"
#include "bridge/WireError.h"
#include "ports/testing/BridgeHarness.h"
#include "services/browser/BrowserService.h"
#include "services/filesystem/FileErrors.h"
#include "services/local-notifications/Errors.h"
#include "services/share/ShareService.h"

#include <gtest/gtest.h>

using namespace calvento;
using calvento::testing::BridgeHarness;

namespace {

// The right-hand columns are literals rather than uses of the constants, so a changed code or text
// in a service fails here until this table is changed with it. Placeholders such as '$method' and
// brace groups such as { at '$path'} are compared unexpanded: a row holds the template, and the
// filled-in message is not looked at here.
TEST(WireErrorRows, EveryServiceSendsItsTextsByteForByte)
{
    struct Case {
        // A reference, so the table checks the service's own constant and not a copy made for the
        // test.
        const WireError& row;
        const char* code;
        const char* message;
    } cases[] = {
        { filesystem::kInvalidInput, "OS-PLUG-FILE-0005", "The '$method' input parameters aren't valid." },
        { filesystem::kInvalidPath, "OS-PLUG-FILE-0006", "Invalid {'$path' }path." },
        { filesystem::kFileNotFound, "OS-PLUG-FILE-0008", "'$method' failed because file{ at '$path'} does not exist." },
        { filesystem::kDirectoryExists, "OS-PLUG-FILE-0010", "Directory{ at '$path'} already exists, cannot be overwritten." },
        { filesystem::kMissingParentDirectory, "OS-PLUG-FILE-0011",
            "Missing parent directory - possibly recursive=false was passed or parent directory creation failed." },
        { filesystem::kDirectoryNotEmpty, "OS-PLUG-FILE-0012",
            "Cannot delete directory with children; received recursive=false but directory has contents." },
        { filesystem::kOperationFailed, "OS-PLUG-FILE-0013", "'$method' failed with: $description" },
        { filesystem::kMustProvideUrl, "", "Must provide a URL" },
        { filesystem::kInvalidFilePath, "", "Invalid file path" },
        { filesystem::kErrorDownloadingFile, "DOWNLOAD", "Error downloading file: " },
        { filesystem::kUnableToGetFile, "", "Unable to get file after downloading" },
        { filesystem::kUnableToDownloadFile, "DOWNLOAD", "Unable to download file: " },
        { filesystem::kUnableToRemoveExistingFile, "", "Unable to remove existing file: " },
        { local_notifications::kMissingNotifications, "OS-PLUG-LNOT-0001", "Must provide a notifications array as the notifications option." },
        { local_notifications::kMissingIdentifier, "OS-PLUG-LNOT-0002", "Notification is missing an identifier." },
        { local_notifications::kContentFailed, "OS-PLUG-LNOT-0003", "Unable to build the notification content." },
        { local_notifications::kTriggerFailed, "OS-PLUG-LNOT-0004", "Unable to create the notification, trigger construction failed." },
        { local_notifications::kScheduleFailed, "OS-PLUG-LNOT-0010", "Unable to schedule the notification." },
        { local_notifications::kNotNotificationObjects, "OS-PLUG-LNOT-0011", "Expected notifications to be a list of notification objects." },
        { local_notifications::kMissingIds, "OS-PLUG-LNOT-0012", "Must provide an ids array." },
        { local_notifications::kPermissionFailed, "OS-PLUG-LNOT-0013", "Unable to request notification permission." },
        { local_notifications::kUnavailable, "OS-PLUG-LNOT-0014", "Notifications are unavailable: their store cannot be read." },
        { browser::kMessageInvalidUrl, "", "Must provide a valid URL to open" },
        { browser::kMessageUnableToDisplay, "", "Unable to display URL" },
        { browser::kMessageNoActiveWindow, "", "No active window to close!" },
        { share::kMessageNothingToShare, "", "Must provide at least url, text or files" },
        { share::kMessageInProgress, "", "Can't share while sharing is in progress" },
        { share::kMessageErrorSharing, "", "Error sharing item" },
        { share::kMessageCanceled, "", "Share canceled" },
    };
    // Both checks are EXPECT, so one wrong row does not hide the rows after it.
    for (auto& c : cases) {
        // On a mismatch the other column is printed, which tells the reader which row failed.
        EXPECT_EQ(c.row.code, c.code) << c.message;
        EXPECT_EQ(c.row.message, c.message) << c.code;
    }
}

// Rejects with the row named in the call's options.
class RowService final : public Service {
public:
    // The same name is given to addService and callAndRun below; the call is addressed by it.
    RowService() : Service("Rows")
    {
        // One method with two flags sends all four combinations through the same rejectWith call,
        // so a difference in the output can come from nothing but the row and the cause.
        addMethod("reject", ReturnKind::Promise, [](const CallPtr& call) {
            // Static storage keeps the chosen row alive after the handler returns.
            static constexpr WireError kCoded { "ROW-0001", "A row with a code." };
            // The empty braces leave the code without a value. This is the row whose rejection
            // must have no "code" key at all, rather than a blank one.
            static constexpr WireError kPlain { {}, "A row without one." };
            // Stays empty unless the call asks for a cause; the expected JSON then has no "cause"
            // key.
            std::optional<Error> cause;
            if (call->getBool("cause", false))
                cause = Error { "posix", 28, "No space left on device" };
            // Both rows are lvalues of one type, so the conditional selects one of them without
            // copying it.
            rejectWith(call, call->getBool("coded", false) ? kCoded : kPlain, std::move(cause));
        });
    }
};

// Compares serialized text and not single fields, which also pins the key order (message, code,
// cause) and shows that an absent part leaves no key behind. For example coded=false with
// cause=true must give the message followed directly by the cause object.
TEST(WireErrorRows, ARowGoesOutWithItsCodeOnlyWhenItHasOne)
{
    BridgeHarness h;
    // The service is registered before start, and the factory has no use for the bridge it is
    // handed.
    h.addService("Rows", [](Bridge&) { return std::make_shared<RowService>(); });
    h.start();
    struct Case {
        bool coded, cause;
        const char* error; // the rejection's error object as the page gets it
    } cases[] = {
        { true, false, R"({"message":"A row with a code.","code":"ROW-0001"})" },
        { false, false, R"({"message":"A row without one."})" },
        { true, true,
            R"({"message":"A row with a code.","code":"ROW-0001","cause":{"domain":"posix","code":28,"message":"No space left on device"}})" },
        { false, true, R"({"message":"A row without one.","cause":{"domain":"posix","code":28,"message":"No space left on device"}})" },
    };
    for (auto& c : cases) {
        auto rec = h.callAndRun("Rows", "reject", Object { { "coded", c.coded }, { "cause", c.cause } });
        // These two are ASSERT because the comparison below dereferences the error of the last
        // answer, which needs an answer that is a rejection. A failure here ends the test,
        // including the cases still to come.
        ASSERT_TRUE(rec->finished());
        ASSERT_TRUE(rec->last().isRejection());
        // The flags are printed without a separator: "truefalse" is the coded row without a cause.
        EXPECT_EQ(json::serialize(Value(*rec->last().error)), c.error) << c.coded << c.cause;
    }
}

} // namespace
