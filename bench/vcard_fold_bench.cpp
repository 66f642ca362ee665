// Cost of reading an address book whose one property is folded over many lines (a hostile
// ".vcf"): processor time for 0.25 to 4 MB in 76-byte lines. The time per MB should stay
// flat as the size doubles.
#include <cstdio>
#include <ctime>
#include <string>

#include "lists/address_book.h"

namespace {

struct Shape {
    const char* name;
    std::string first;
    std::string fold;
};

std::string Book(const Shape& shape, size_t bytes) {
    std::string card = "BEGIN:VCARD\r\n" + shape.first + "\r\n";
    while (card.size() < bytes) card += shape.fold + "\r\n";
    return card + "END:VCARD\r\n";
}

}  // namespace

int main() {
    const std::string chunk(72, 'a');
    const Shape shapes[] = {
        {"blank folds", "EMAIL:x", " " + chunk},
        {"soft breaks", "EMAIL;ENCODING=QUOTED-PRINTABLE:x=", chunk + "="},
        {"no colon", "X-NOTE;A=B", " " + chunk + "="},
    };
    std::printf("%-12s %8s %10s %12s\n", "shape", "MB", "seconds", "seconds/MB");
    for (const Shape& shape : shapes) {
        for (size_t mb4 = 1; mb4 <= 16; mb4 *= 2) {
            const std::string book = Book(shape, mb4 << 18);
            const std::clock_t start = std::clock();
            const auto addresses = obx::ParseVCardAddresses(book);
            const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
            const double mb = double(book.size()) / (1 << 20);
            std::printf("%-12s %8.2f %10.3f %12.3f%s\n", shape.name, mb, seconds, seconds / mb,
                        addresses.size() > 1 ? " (!)" : "");
        }
    }
    return 0;
}
