#pragma once
// A test-only unit that does, on purpose, what a render callback must not.
namespace tests::support::planted {

void allocate();                        // new and delete of one int
void lock();                            // std::mutex lock and unlock
void sleep_briefly();                   // std::this_thread::sleep_for
void wait_briefly();                    // condition variable wait with a time-out
void touch_file();                      // open, write, close /dev/null
void poll_nothing();                    // poll with no descriptors and no time-out
void stay_clean(float* samples, int n); // arithmetic only

} // namespace tests::support::planted
