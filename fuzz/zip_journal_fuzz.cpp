// libFuzzer target of the reader of a zip extraction's journal: a journal's text in, a plan or a
// refusal out. The first byte chooses the size of the parts the text is read in (1 to 256 bytes); read
// in parts or whole, it gives the same. A plan read names only paths a journal may name, tells every
// entry where it is committed, and, written again by the records' encoders, reads back the same; any
// other outcome ends the run as a finding.

#include "interpreter/DownloadZipJournal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view Stamp = "0123456789abcdef";

bool Checked(const ZipJournalPlan& plan) {
    const auto named = [](const std::string& path) { return IsZipJournalPath(path); };
    return plan.Stamp == Stamp && plan.Staged.size() == plan.Entries.size() &&
           std::all_of(plan.Entries.begin(), plan.Entries.end(), named) &&
           std::all_of(plan.Folders.begin(), plan.Folders.end(), named) &&
           std::all_of(plan.StageFolders.begin(), plan.StageFolders.end(),
                       [](const std::string& path) { return path.empty() || IsZipJournalPath(path); }) &&
           std::all_of(plan.Staged.begin(), plan.Staged.end(), [&](const auto& staged) {
               return staged ? IsZipJournalPath(staged->Place) : plan.State == ZipJournalState::Planned;
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t part = std::size_t{data[0]} + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ZipJournalReader reader(Stamp);
    for (std::size_t at = 0; at < text.size() && reader.Read(text.substr(at, part)); at += part) {
    }
    const std::optional<ZipJournalPlan> plan = reader.Finish();
    if (plan != ReadZipJournal(text, Stamp)) std::abort();
    if (!plan) return 0;
    if (!Checked(*plan) || ReadZipJournal(ZipJournalText(*plan), Stamp) != plan) std::abort();
    return 0;
}
