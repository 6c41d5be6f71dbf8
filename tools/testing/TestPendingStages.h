// Test rows that wait for develop stages not in this tree yet: each row of such a table names
// one of these switches, and runs only once it is true. Whoever brings a stage in sets its
// switch to true here, in the same change (every row that waits for it then runs).
#pragma once

namespace tavrintest {

// PENDING-STAGE: the BV10 preprocess and main stages and the BV1x back end.
constexpr bool kStagesBV10 = true;
// PENDING-STAGE: the BV15 preprocess and main stages (with the BV1x back end).
constexpr bool kStagesBV15 = true;
// PENDING-STAGE: the 43A cell stage.
constexpr bool kStage43A = true;
// PENDING-STAGE: the maker's readers no longer hold the BV1x methods back, so that the maker's
// plain-method setting develops BV15 (needs kStagesBV15 too).
constexpr bool kMakerDevelopsBV15 = true;

}  // namespace tavrintest
