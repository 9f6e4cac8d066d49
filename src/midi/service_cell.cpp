/*
 * Defines constructor and destructor here, where MidiService is complete, as unique_ptr's deleter
 * requires.
 */
#include "midi/service_cell.hpp"

#include "midi/service.hpp"

namespace midi {

MidiServiceCell::MidiServiceCell(std::unique_ptr<MidiService> s) : service(std::move(s)) {}
MidiServiceCell::~MidiServiceCell() = default;

} // namespace midi
