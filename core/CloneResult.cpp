/*
 * Maps a job's result code to the log line and the German and English texts announced for it. The
 * texts sit in one constant table, which FindResultMessage searches from the top and hands out by
 * address. A code gains a message by gaining a row here; the lookup itself stays as it is.
 */
#include "core/CloneResult.h"

namespace bv {

namespace {

// The codes the worker announces with a text of their own. -4 and 1 have
// none: the worker announces them as failures.
const ResultMessage kResultMessages[] = {
    {CLONE_ERROR_NO_SRC_DEVICE, "Worker-Thread: CLONE_ERROR_NO_SRC_DEVICE",
     "Das Quelllaufwerk konnte nicht geöffnet werden", "Could not open the source-device"},
    {CLONE_ERROR_NO_DST_DEVICE, "Worker-Thread: CLONE_ERROR_NO_DST_DEVICE",
     "Das Ziellaufwerk konnte nicht geöffnet werden", "Could not open the target-device"},
    {CLONE_ERROR_TARGETS_EQUAL, "Worker-Thread: CLONE_ERROR_TARGETS_EQUAL",
     "Quelle und Ziel sind identisch", "Source and Target are equaly"},
    {CLONE_ERROR_SRC_NO_DST, "Worker-Thread: CLONE_ERROR_SRC_NO_DST",
     "Es ist nicht genügend Platz auf dem Ziellaufwerk",
     "Not enough disk-space on the target-device"},
    {CLONE_ERROR_NO_SRC_LOCK, "Worker-Thread: CLONE_ERROR_NO_SRC_LOCK",
     "Das Quelllaufwerk konnte nicht gesperrt werden", "Could not lock the source-device"},
    {CLONE_ERROR_NO_DST_LOCK, "Worker-Thread: CLONE_ERROR_NO_DST_LOCK",
     "Kann das Ziellaufwerk nicht sperren", "Could not lock the target-device"},
    {CLONE_ERROR_ABORTED_BY_USER, "Worker-Thread: CLONE_ERROR_ABORTED_BY_USER",
     "Der Klonvorgang wurde vom Benutzer abgebrochen", "Cloneprocess aborted by user"},
    {CLONE_OK, "Worker-Thread: CLONE_OK", "Der Klonvorgang wurde erfolgreich durchgeführt [%i]",
     "The Cloneprocess was successful [%i]"},
};

}  // namespace

// The entry lives in static storage, so the pointer stays valid and must not be freed. For -10 the
// fifth row matches; a code without a row ends in null, which callers must test for.
const ResultMessage* FindResultMessage(CloneResult result) {
  for (const ResultMessage& m : kResultMessages)
    if (m.code == result) return &m;
  return nullptr;
}

}  // namespace bv
