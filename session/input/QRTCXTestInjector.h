// Replays input on an X display with the XTest extension: the controlled
// side's injector on Linux.
//
// Use it from one thread at a time (the executor's worker). Characters that
// no key of the current keyboard map carries are typed through spare key
// codes, bound for the moment and cleared again when the injector goes away.
#pragma once

#include "session/input/QRTCInputInjector.h"

#include <map>
#include <set>
#include <string>
#include <vector>

struct _XDisplay;

namespace qrtc {

class QRTCXTestInjector : public IInputInjector {
public:
    // Opens the display (empty = $DISPLAY); throws std::runtime_error when it
    // cannot be opened or has no XTest.
    explicit QRTCXTestInjector(const std::string& displayName = {});
    // Releases what it still holds, clears the spare key codes it bound.
    ~QRTCXTestInjector() override;
    QRTCXTestInjector(const QRTCXTestInjector&) = delete;
    QRTCXTestInjector& operator=(const QRTCXTestInjector&) = delete;

    TScreenArea Screen() override;
    void MovePointer(int x, int y) override;
    void Button(TMouseButton button, bool down) override;
    void Wheel(int delta) override;
    bool KeyByKeysym(uint32_t keysym, bool down) override;
    void KeyByKeycode(uint32_t keycode, bool down) override;
    void TypeText(std::string_view utf8) override;

    _XDisplay* Display() const { return m_display; }

private:
    struct KeyPlace {
        unsigned keycode = 0;
        int level = 0; // 0 plain, 1 with Shift
    };
    void RefreshKeyboardMapping();
    bool FindKey(unsigned long keysym, KeyPlace& place);
    unsigned BindSpareKeycode(unsigned long keysym);
    void TypeKeysym(unsigned long keysym);
    void FakeKey(unsigned keycode, bool down);
    std::vector<unsigned> HeldModifierKeycodes();

    _XDisplay* m_display = nullptr;
    int m_minKeycode = 8, m_maxKeycode = 255;
    std::set<unsigned> m_keysDown;
    std::map<uint32_t, unsigned> m_keycodeOfKeysym; // pressed by keysym: released by the same key
    std::set<int> m_buttonsDown;
    int m_wheelRemainder = 0;
    std::vector<unsigned> m_spareKeycodes;
    std::map<unsigned long, unsigned> m_spareOfKeysym; // spare key codes bound now
    size_t m_nextSpare = 0;
};

} // namespace qrtc
