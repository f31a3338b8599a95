// Screen readers: the items of a form as the accessibility interface shows
// them, compared with the window tree of the same form.
#include "EntryFixture.h"

#include "ui/platform/Accessibility.h"
#include "ui/windows/NWin.h"
#include "ui/windows/WindowTree.h"

namespace {

class AccessibilityTest : public EntryTest {
protected:
    std::string Tree() { return S(AccessibleTreeText(*Window("100.1")->Native())); }
};

TEST_F(AccessibilityTest, Explore) {
    Start({Cmd("NText.new", "300.1", {{"opNItem", "200.1"}, {"sText", "Customer:"}}),
           Cmd("NGraphic.new", "300.2", {{"opNItem", "200.1"}, {"lPredefined", std::to_string(0x1000002)},
                                         {"sFilename", "info.png"}}),
           Cmd("NVBox.new", "201.1", {{"opNItem", "200.1"}, {"sText", "Delivery"}}),
           Cmd("NCheckbox.new", "300.3", {{"opNItem", "201.1"}, {"sText", "&Express"}, {"sData", "Y"}}),
           Cmd("NButton.new", "300.4", {{"opNItem", "201.1"}, {"sText", "&Order"}}),
           Cmd("NEdit.new", "300.5", {{"opNItem", "200.1"}, {"sID", "town"}, {"cDataType", "1"}, {"iChars", "10"}}),
           Cmd("NListView.new", "300.6", {{"opNItem", "200.1"}, {"sID", "orders"}, {"opDropDown", "NULL"},
                                          {"iWidth", "300"}, {"iHeight", "4"}, {"sColumns", "Name[12]|Qty[N6]R"}})});
    std::cout << S(WindowTreeText()) << "\n----\n" << Tree();
}

} // namespace
