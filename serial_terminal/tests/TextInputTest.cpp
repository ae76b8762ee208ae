// Text input: bytes from the line through the three rings to keys, per kind: the escape-sequence
// tables, the two-second escape timeout on the virtual clock, UTF-8 decoding, the reset key
// sequence, full rings, and the receive timeout the poll keeps programmed.
#include "TerminalFixture.h"

namespace serial_terminal_test {
namespace {

// Feeds raw bytes to a fake port and compares the keys read back with expected pairs of scan code
// and character. Terminal starts a terminal of one kind on a new port, Type puts bytes on that
// port, and Keys reads until nothing is ready. Bytes move from the device into the rings when a
// read or a check of WaitForKey polls, so the choice of call decides how much is queued at a given
// step. Tests advance the virtual clock by hand, which lets them check the escape timeout to the
// tick. Where one terminal serves several steps, later steps depend on what earlier bytes left
// pending.
struct Key {
  uint16_t scan;
  char16_t ch;
  bool operator==(const Key&) const = default;
};
// Lets a failed comparison print its keys in hex. The character is cast to int so that it prints
// as a number, and the stream is put back to decimal for what follows.
std::ostream& operator<<(std::ostream& os, const Key& k) {
  return os << "{0x" << std::hex << k.scan << ", 0x" << static_cast<int>(k.ch) << std::dec << "}";
}
Key Ch(char16_t c) { return {0, c}; }
Key Scan(uint16_t s) { return {s, 0}; }
const Key kEscKey = Scan(0x17);

class TextInputTest : public SerialTerminalTest {
 protected:
  // Each call adds a port and makes it the current one, so Type must be given the interface from
  // the latest call. A fresh port also means no half-finished sequence carries over.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Terminal(int kind) {
    port_ = &AddPort();
    EXPECT_EQ(Start(*port_, kind), EFI_SUCCESS);
    return TextIn(*port_);
  }
  FakeSerialPort& Port() { return *port_; }

  // Every key ready now, read until ReadKeyStroke reports none.
  std::vector<Key> Keys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in) {
    std::vector<Key> keys;
    for (;;) {
      // Filled with 0x55 so that the zero checks below prove ReadKeyStroke wrote the key itself
      // when it had none.
      EFI_INPUT_KEY key{0x55, 0x55};
      EFI_STATUS status = in->ReadKeyStroke(in, &key);
      if (status == EFI_NOT_READY) {
        EXPECT_EQ(key.ScanCode, 0) << "no key reads as {0, 0}";
        EXPECT_EQ(key.UnicodeChar, 0);
        return keys;
      }
      EXPECT_EQ(status, EFI_SUCCESS);
      keys.push_back({key.ScanCode, key.UnicodeChar});
      // Stops a driver that never reports an empty queue from hanging the test. Other unexpected
      // statuses are recorded as failures and the loop goes on.
      if (keys.size() > 1000) return keys;
    }
  }
  std::vector<Key> Type(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in, const std::string& bytes) {
    Port().Receive(bytes);
    return Keys(in);
  }
  FakeSerialPort* port_ = nullptr;
};

struct KeyCase {
  int kind;
  std::string bytes;
  std::vector<Key> keys;
};

// Terminal and Type are protected members of the fixture, out of reach for a free function, so the
// test bodies pass them in as lambdas.
void RunKeyCases(TextInputTest& test, const std::vector<KeyCase>& cases,
                 const std::function<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*(int)>& terminal,
                 const std::function<std::vector<Key>(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, const std::string&)>& type) {
  for (const KeyCase& c : cases) {
    std::string shown;
    // Unsigned, since a signed byte such as 0xC3 would be sign-extended and would not print as two
    // digits.
    for (unsigned char b : c.bytes) {
      // Room for two digits, the space and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      shown += hex;
    }
    SCOPED_TRACE(std::string(KindLabel(c.kind)) + ": " + shown);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = terminal(c.kind);
    EXPECT_EQ(type(in, c.bytes), c.keys);
  }
}

TEST_F(TextInputTest, SequencesOfEachKind) {
  // Literals such as "\x1b" "1" are split because a hex escape swallows following hex digits. A
  // sequence the kind does not know comes back key by key, as with ESC [ 1, after which 2, 3 and ~
  // are plain characters. In ESC O ESC [ B the second ESC gives up the first sequence and opens a
  // new one that still completes. ESC ESC yields one key here because the second ESC is still
  // waiting.
  const std::vector<KeyCase> cases = {
      {1, "\x1bOP", {Scan(0x0B)}},
      {0, "\x1bOP", {kEscKey, Ch('O'), Ch('P')}},
      {2, "\x1bOP", {kEscKey, Ch('O'), Ch('P')}},
      {0, "\x1b[A", {Scan(0x01)}},
      {0, "\x1b[P", {Scan(0x0E)}},
      {1, "\x1b[P", {Scan(0x08)}},
      {2, "\x1b" "1", {Scan(0x0B)}},
      {3, "\x1b" "0", {Scan(0x14)}},
      {1, "\x1b" "1", {kEscKey, Ch('1')}},
      {2, "\x1b[H", {kEscKey, Ch('['), Ch('H')}},
      {3, "\x1b[D", {Scan(0x04)}},
      {0, "\x1b\x1b", {kEscKey}},
      {0, "\x7f", {Scan(0x08)}},
      {0, "\xC9", {Ch(0x00C9)}},
      {1, "\x1bO\x1b[B", {kEscKey, Ch('O'), Scan(0x02)}},
      {0, "ab\x1b[Zc", {Ch('a'), Ch('b'), kEscKey, Ch('['), Ch('Z'), Ch('c')}},
      {1, "\x1b[123~", {kEscKey, Ch('['), Ch('1'), Ch('2'), Ch('3'), Ch('~')}},
  };
  RunKeyCases(*this, cases, [&](int kind) { return Terminal(kind); },
              [&](auto* in, const std::string& b) { return Type(in, b); });
}

// Every final character of the ESC [ table on every kind; characters a kind does not accept come
// back as the three keys ESC, "[" and the character.
TEST_F(TextInputTest, BracketTableOfEveryKind) {
  struct Row {
    char final;
    // A zero means refusal, which works as a mark because no accepted character has scan code 0.
    int codes[3];  // PC-ANSI, VT-100, VT-100+ and VT-UTF8; 0 = not accepted
  } rows[] = {
      {'A', {0x01, 0x01, 0x01}}, {'B', {0x02, 0x02, 0x02}}, {'C', {0x03, 0x03, 0x03}}, {'D', {0x04, 0x04, 0x04}},
      {'H', {0x05, 0x05, 0}},    {'F', {0x06, 0, 0}},       {'K', {0, 0x06, 0}},       {'@', {0x07, 0x07, 0}},
      {'L', {0x07, 0x07, 0}},    {'X', {0x08, 0, 0}},       {'P', {0x0E, 0x08, 0}},    {'I', {0x09, 0, 0}},
      {'?', {0, 0x09, 0}},       {'V', {0x14, 0x09, 0}},    {'G', {0x0A, 0, 0}},       {'/', {0, 0x0A, 0}},
      {'U', {0x13, 0x0A, 0}},    {'M', {0x0B, 0, 0}},       {'N', {0x0C, 0, 0}},       {'O', {0x0D, 0, 0}},
      {'Q', {0x0F, 0, 0}},       {'R', {0x10, 0, 0}},       {'S', {0x11, 0, 0}},       {'T', {0x12, 0, 0}},
      {'Z', {0, 0, 0}},
  };
  for (int kind = 0; kind < 4; ++kind) {
    // One terminal serves all the rows. That works because each sequence is either completed or
    // given up at its final character, leaving nothing pending for the next.
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(kind);
    for (const Row& row : rows) {
      // VT-100+ and VT-UTF8 share the last column: kinds 2 and 3 both read index 2.
      int code = row.codes[kind < 2 ? kind : 2];
      std::vector<Key> expected =
          code != 0 ? std::vector<Key>{Scan(code)} : std::vector<Key>{kEscKey, Ch('['), Ch(row.final)};
      EXPECT_EQ(Type(in, std::string("\x1b[") + row.final), expected) << KindLabel(kind) << " ESC [ " << row.final;
    }
  }
}

TEST_F(TextInputTest, LetterOAndTwoCharacterTables) {
  // The order of the letters carries the codes: position i stands for scan code 0x0B + i, so P is
  // 0x0B and M, at position 9, is 0x14.
  const std::string letterO = "PQwxtuqrpM";
  const std::string twoChar = "1234567890hk+-/?";
  // Runs parallel to twoChar, entry for entry. The codes do not simply count up: h at position 10
  // is 0x05, and the last two, / and ?, are 0x0A and 0x09.
  const uint16_t twoCharCodes[] = {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                                   0x13, 0x14, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x09};
  for (int kind = 0; kind < 4; ++kind) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(kind);
    for (size_t i = 0; i < letterO.size(); ++i) {
      // Only VT-100 accepts ESC O.
      std::vector<Key> expected = kind == 1 ? std::vector<Key>{Scan(static_cast<uint16_t>(0x0B + i))}
                                            : std::vector<Key>{kEscKey, Ch('O'), Ch(letterO[i])};
      EXPECT_EQ(Type(in, std::string("\x1bO") + letterO[i]), expected) << KindLabel(kind) << " ESC O " << letterO[i];
    }
    for (size_t i = 0; i < twoChar.size(); ++i) {
      // Only VT-100+ and VT-UTF8 accept these, so the same bytes on the other two kinds give the
      // escape key and a plain character.
      std::vector<Key> expected = kind >= 2 ? std::vector<Key>{Scan(twoCharCodes[i])}
                                            : std::vector<Key>{kEscKey, Ch(twoChar[i])};
      EXPECT_EQ(Type(in, std::string("\x1b") + twoChar[i]), expected) << KindLabel(kind) << " ESC " << twoChar[i];
    }
  }
}

TEST_F(TextInputTest, Utf8OnVtUtf8Only) {
  // E2 95 94 contributes 2, 0x15 and 0x14, which join as 0x2000 + 0x540 + 0x14 = 0x2554. A byte
  // that breaks a sequence is dropped with it: after E2 95 the C3 is lost and A9 is then a stray
  // continuation byte, so no key results, whereas an x in between takes the loss and C3 A9
  // decodes. The four-byte form gives no key. The other kinds turn each byte into one character.
  const std::vector<KeyCase> cases = {
      {3, "\xC3\xA9", {Ch(0x00E9)}},
      {3, "\xE2\x95\x94", {Ch(0x2554)}},
      {3, "\xF0\x9F\x98\x80", {}},
      {3, "\xC3" "A", {}},
      {3, "\xC3" "AB", {Ch('B')}},
      {3, "\x80\xBF" "a", {Ch('a')}},
      {3, "\xE2\x95" "\xC3\xA9", {}},
      {3, "\xE2\x95" "x" "\xC3\xA9", {Ch(0x00E9)}},
      {3, "\xFF\xFE" "ok", {Ch('o'), Ch('k')}},
      {3, "\xC1\x81", {Ch('A')}},  // overlong forms decode as they are
      {3, "\x1b\xC3\xA9", {kEscKey, Ch(0x00E9)}},
      {0, "\xC3\xA9", {Ch(0x00C3), Ch(0x00A9)}},
      {2, "\xE2\x95\x94", {Ch(0x00E2), Ch(0x0095), Ch(0x0094)}},
  };
  RunKeyCases(*this, cases, [&](int kind) { return Terminal(kind); },
              [&](auto* in, const std::string& b) { return Type(in, b); });
}

TEST_F(TextInputTest, Utf8SequenceSplitAcrossPollsIsKept) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(3);
  // E2 95 stays in the decoder after the poll has ended; the 94 of the next poll completes it to
  // 0x2554.
  EXPECT_EQ(Type(in, "a\xE2\x95"), std::vector<Key>{Ch('a')});
  EXPECT_EQ(Type(in, "\x94" "b"), (std::vector<Key>{Ch(0x2554), Ch('b')}));
  EXPECT_EQ(Type(in, "\xC3"), std::vector<Key>{});
  EXPECT_EQ(Type(in, "Z"), std::vector<Key>{}) << "a broken sequence drops the byte that broke it";
  // Shows that the broken sequence left no state behind, so the next plain byte is a key again.
  EXPECT_EQ(Type(in, "z"), std::vector<Key>{Ch('z')});
}

TEST_F(TextInputTest, LoneEscapeWaitsTwoSeconds) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  EXPECT_EQ(Type(in, "\x1b"), std::vector<Key>{});
  // The clock counts units of 100 ns, so two seconds are 20000000. This stops one unit short,
  // where the escape must still be held back.
  platform().Events().Advance(19999999);
  EXPECT_EQ(Keys(in), std::vector<Key>{});
  platform().Events().Advance(1);
  EXPECT_EQ(Keys(in), std::vector<Key>{kEscKey});
  EXPECT_EQ(Keys(in), std::vector<Key>{}) << "flushed once";

  // A sequence finished in a later poll within the two seconds still counts.
  EXPECT_EQ(Type(in, "\x1b["), std::vector<Key>{});
  // Half the timeout, so ESC [ is still open when the A arrives and the three bytes become one
  // arrow key.
  platform().Events().Advance(10000000);
  EXPECT_EQ(Type(in, "A"), std::vector<Key>{Scan(0x01)});

  // ESC [ given up after two seconds: its characters become keys before the next one.
  EXPECT_EQ(Type(in, "\x1b["), std::vector<Key>{});
  platform().Events().Advance(20000000);
  // The poll that takes in the A also finds the old sequence expired, and it must flush ESC and [
  // first, or the keys would come out of order.
  EXPECT_EQ(Type(in, "A"), (std::vector<Key>{kEscKey, Ch('['), Ch('A')}));

  // ESC ESC: one escape key at once, the second pending until its own two seconds pass.
  EXPECT_EQ(Type(in, "\x1b\x1b"), std::vector<Key>{kEscKey});
  platform().Events().Advance(20000000);
  EXPECT_EQ(Keys(in), std::vector<Key>{kEscKey});
}

TEST_F(TextInputTest, ResetKeySequence) {
  struct Case {
    int kind;
    std::string bytes;
    // The reset needs ESC R, ESC r, ESC R in direct succession. The false cases put a plain
    // character or a finished key sequence in between, or start with the wrong letter.
    bool resets;
  } cases[] = {
      {0, "\x1bR\x1br\x1bR", true},  {1, "\x1bR\x1br\x1bR", true}, {2, "\x1bR\x1br\x1bR", true},
      {3, "\x1bR\x1br\x1bR", true},  {0, "\x1bRx\x1br\x1bR", false}, {0, "\x1bR\x1b[A\x1br\x1bR", false},
      {0, "\x1br\x1bR\x1bR", false}, {2, "\x1bR\x1b" "1\x1br\x1bR", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(KindLabel(c.kind)) + " " + c.bytes.substr(1));
    // The platform's list of resets grows over all the cases, so each one is checked against the
    // count before it.
    size_t resets = platform().Resets().size();
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(c.kind);
    std::vector<Key> keys = Type(in, c.bytes);
    ASSERT_EQ(platform().Resets().size(), resets + (c.resets ? 1 : 0));
    if (c.resets) {
      EXPECT_EQ(platform().Resets().back().type, EfiResetWarm);
      EXPECT_EQ(platform().Resets().back().status, EFI_SUCCESS);
      // On this platform the call returns after the reset, so keys can still be read. Only the
      // four keys of the first two pairs are pinned down.
      ASSERT_GE(keys.size(), 4u);
      EXPECT_EQ(std::vector<Key>(keys.begin(), keys.begin() + 4),
                (std::vector<Key>{kEscKey, Ch('R'), kEscKey, Ch('r')}));
    }
  }
  // A letter that arrives after its ESC is two seconds old breaks the sequence.
  size_t resets = platform().Resets().size();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  Type(in, "\x1bR\x1br\x1b");
  // The last ESC expires before its R comes, so it becomes an ordinary key and the R no longer
  // belongs to it.
  platform().Events().Advance(20000000);
  Type(in, "R");
  EXPECT_EQ(platform().Resets().size(), resets);
}

TEST_F(TextInputTest, FullRingsDropTheExcessAndKeepQueuedKeys) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  std::string many;
  // The characters run from ! to z and repeat after 90, so the input holds no NUL, ESC or DEL that
  // would be treated specially.
  for (int i = 0; i < 300; ++i) many += static_cast<char>('!' + i % 90);
  Port().Receive(many);
  // One check of WaitForKey polls once: the device is drained, 256 bytes fit the byte ring,
  // 128 of them the character ring, and 128 keys result.
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(Port().Pending(), 0u);
  std::vector<Key> first;
  // Taking 10 of the 128 queued keys leaves 118, which is room for exactly 10 more.
  for (int i = 0; i < 10; ++i) {
    EFI_INPUT_KEY key{};
    ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
    first.push_back({key.ScanCode, key.UnicodeChar});
  }
  // 300 more while 118 keys wait: only 10 of the new ones find room.
  Port().Receive(many);
  std::vector<Key> rest = Keys(in);
  // 128 keys from the first batch and 10 from the second. The excess is dropped during the poll,
  // so reading keys afterwards does not bring it back.
  ASSERT_EQ(first.size() + rest.size(), 138u);
  std::vector<Key> expected;
  for (int i = 0; i < 128; ++i) expected.push_back(Ch(many[i]));
  // The start of the second batch is what survives: a full ring refuses new keys and does not
  // overwrite old ones.
  for (int i = 0; i < 10; ++i) expected.push_back(Ch(many[i]));
  std::vector<Key> all = first;
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, expected);
}

TEST_F(TextInputTest, NulByteEndsThePollsReading) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  // The explicit length keeps the NUL and the b; a plain literal would end at the NUL.
  Port().Receive(std::string("a\0b", 3));
  EFI_INPUT_KEY key{};
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'a');
  EXPECT_EQ(Port().Pending(), 1u) << "the byte after the NUL waits in the device";
  // The next poll picks up the b, and the NUL itself gives no key.
  EXPECT_EQ(Keys(in), std::vector<Key>{Ch('b')});
}

TEST_F(TextInputTest, DeviceErrorIsReportedAndQueuedBytesStillDecode) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  // Clears what starting the terminal may have reported, so the count below belongs to this read.
  statusCodes().Clear();
  Port().emptyReadStatus = EFI_DEVICE_ERROR;
  Port().Receive("hi");
  EFI_INPUT_KEY key{};
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'h');
  auto errors = Reports(0x01040007);
  // One report for the poll that failed, even though that same call returned a key; the i stays
  // queued for the next call.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, 0x40000002u);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'i');
}

TEST_F(TextInputTest, IdlePollCostsOneGetControl) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  // Counted from here because starting the terminal may already have used the port.
  int reads = Port().readCalls;
  int controls = Port().getControlCalls;
  EFI_INPUT_KEY key{};
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  EXPECT_EQ(Port().getControlCalls, controls + 1);
  // GetControl tells that the input buffer is empty, so the poll skips Read, which could otherwise
  // hold the caller for the receive timeout.
  EXPECT_EQ(Port().readCalls, reads);
}

TEST_F(TextInputTest, WaitForKeyIsSignalledWhenAKeyIsReady) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(2);
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_NOT_READY);
  Port().Receive("\x1b" "5");
  // A value that cannot be the answer, so the 0 below shows that WaitForEvent set it.
  UINTN index = 99;
  EXPECT_EQ(bs()->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(Keys(in), std::vector<Key>{Scan(0x0F)});
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_NOT_READY);
}

TEST_F(TextInputTest, ResetEmptiesTheRingsButKeepsThePendingSequence) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Terminal(0);
  Port().Receive("abc\x1b");
  // This check polls: a, b and c become queued keys, while the ESC moves into the pending
  // sequence, which the reset leaves alone.
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_SUCCESS);
  statusCodes().Clear();
  int resets = Port().resetCalls;
  EXPECT_EQ(in->Reset(in, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Port().resetCalls, resets + 1);
  EXPECT_EQ(Reports(0x01040001).size(), 1u);
  EXPECT_EQ(Type(in, "[C"), std::vector<Key>{Scan(0x03)}) << "the ESC before the reset still opens the sequence";

  Port().resetStatus = EFI_DEVICE_ERROR;
  Port().Receive("x");
  // Brings the x out of the device and into the rings, so that its loss below is the work of the
  // reset.
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(in->Reset(in, FALSE), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reports(0x01030006).size(), 1u);
  EXPECT_EQ(Keys(in), std::vector<Key>{}) << "the rings are emptied anyway";
}

TEST_F(TextInputTest, ReceiveTimeoutIsTwoCharacterTimes) {
  // The expected timeout is 2 * (1 + data bits + stop-bits value) * 1000000 / baud in
  // microseconds, rounded down. For 115200 that is 20000000 / 115200 = 173, and for 9600 it is 2 *
  // 11 * 1000000 / 9600 = 2291. Rates of 0 and 2^32 both count as 0 and give a timeout of 0; 2^32
  // + 115200 counts as 115200.
  struct Case {
    uint64_t baud;
    uint32_t dataBits, stopBits;
    uint32_t timeout;
  } cases[] = {
      {115200, 8, OneStopBit, 173},
      {9600, 7, TwoStopBits, 2291},  // the stop-bits value counts as stored: 3 for two
      {0, 8, OneStopBit, 0},
      {1ull << 32, 8, OneStopBit, 0},  // the rate is taken as 32 bits: no division by zero
      {(1ull << 32) + 115200, 8, OneStopBit, 173},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.baud);
    FakeSerialPort& port = AddPort();
    // The line settings must be in place before Start, which works out the timeout from them.
    port.Mode().BaudRate = c.baud;
    port.Mode().DataBits = c.dataBits;
    port.Mode().StopBits = c.stopBits;
    ASSERT_EQ(Start(port), EFI_SUCCESS);
    EXPECT_EQ(port.Mode().Timeout, c.timeout);
    EXPECT_EQ(port.Mode().BaudRate, c.baud) << "the device's settings are kept";
  }
}

TEST_F(TextInputTest, RefusedTimeoutIsTriedAgainAtTheNextPoll) {
  FakeSerialPort& port = AddPort();
  port.setAttributesStatus = EFI_DEVICE_ERROR;
  ASSERT_EQ(Start(port), EFI_SUCCESS) << "the timeout setting never makes Start fail";
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = TextIn(port);
  // Start has already tried once by now, so the calls are counted relative to this.
  int calls = port.setAttributesCalls;
  EFI_INPUT_KEY key{};
  in->ReadKeyStroke(in, &key);
  // One attempt per poll, without repeating inside it.
  EXPECT_EQ(port.setAttributesCalls, calls + 1);
  port.setAttributesStatus = EFI_SUCCESS;
  in->ReadKeyStroke(in, &key);
  EXPECT_EQ(port.setAttributesCalls, calls + 2);
  EXPECT_EQ(port.Mode().Timeout, 173u);
  in->ReadKeyStroke(in, &key);
  EXPECT_EQ(port.setAttributesCalls, calls + 2) << "set once the device holds it";
  // Someone else changes the device's timeout: the next poll puts the terminal's back.
  port.Mode().Timeout = 5000;
  // The poll compares the device's present timeout with its own value and does not rely on having
  // set it once.
  in->ReadKeyStroke(in, &key);
  EXPECT_EQ(port.Mode().Timeout, 173u);
}

TEST_F(TextInputTest, BothInterfacesLeadToOneRecord) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port), EFI_SUCCESS);
  // Byte pointers, so that the distances below are plain byte counts.
  auto* in = reinterpret_cast<uint8_t*>(TextIn(port));
  auto* out = reinterpret_cast<uint8_t*>(TextOut(port));
  ASSERT_NE(in, nullptr);
  // Both subtractions must land on the start of the same record. The input interface sits at 20
  // and has three members; at 4 bytes each they take 12, which puts the output interface at 32.
  // Its ten members take 40 more, so the mode follows at 72. The offsets hold for 4-byte pointers
  // only.
  EXPECT_EQ(in - 20, out - 32);
  // The record begins with a four-character signature, which confirms that offset 0 was really
  // found.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in - 20), 4), "tmnl");
  EXPECT_EQ(reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(out)->Mode,
            reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_MODE*>(in - 20 + 72));
}

}  // namespace
}  // namespace serial_terminal_test
