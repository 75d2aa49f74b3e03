// Extended memory for DOS programs: the blocks it is handed out in (XMS
// handles, the DPMI host's memory blocks), the BIOS's INT 15h functions that
// size and copy it, and an XMS 3.0 driver on INT 2Fh 43h with its far-call
// entry in the ROM: blocks allocated, moved, locked, the A20 gate, the HMA.
#pragma once

#include <cstdint>
#include <map>

#include "pc/guest/cpu.h"

namespace pc {

// Extended memory above the HMA, handed out in blocks of whole 4 KiB
// pages (their size as asked is kept). A block has a number, its handle.
class extended_blocks {
  public:
    extended_blocks(cpu& c, std::uint32_t base, std::uint32_t end);
    int allocate(std::uint32_t bytes); // 0 when there is no room
    // A new size; a block that does not fit where it is moves (its bytes
    // with it) where may_move, else the resize fails.
    bool resize(int id, std::uint32_t bytes, bool may_move);
    bool release(int id);
    bool valid(int id) const { return blocks_.count(id) != 0; }
    std::uint32_t address(int id) const { return blocks_.at(id).address; }
    std::uint32_t size(int id) const { return blocks_.at(id).size; }
    int& locks(int id) { return blocks_.at(id).locks; }
    std::uint32_t largest_free() const; // bytes
    std::uint32_t total_free() const;
    std::uint32_t end() const { return end_; }
    std::size_t count() const { return blocks_.size(); }

  private:
    struct block {
        std::uint32_t address, size, pages; // pages: the bytes it takes, whole pages
        int locks = 0;
    };
    // Where a block of that many bytes fits (skipping the block skip); false
    // when nowhere.
    bool find_room(std::uint32_t bytes, int skip, std::uint32_t& at) const;
    cpu& c_;
    std::uint32_t base_, end_;
    std::map<int, block> blocks_;
    int next_id_ = 1;
};

class xms_driver {
  public:
    xms_driver(cpu& c, extended_blocks& blocks);
    xms_driver(const xms_driver&) = delete;
    xms_driver& operator=(const xms_driver&) = delete;

  private:
    service_result int15(x86_regs& r);
    service_result int2f(x86_regs& r);
    service_result entry(x86_regs32& r);
    bool block_move(x86_regs32& r);
    void gate(bool on);
    bool gate_wanted() const { return global_a20_ || local_a20_ > 0; }

    cpu& c_;
    extended_blocks& blocks_;
    service_fn next15_, next2f_; // what was on INT 15h and 2Fh before
    std::uint16_t entry_ = 0;    // the driver's entry point, F000h:entry_
    bool hma_taken_ = false;
    bool global_a20_ = false;
    int local_a20_ = 0;
};

} // namespace pc
