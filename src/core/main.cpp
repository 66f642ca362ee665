/*
 * Prints the program name and exits with success.
 */
#include <cstdio>

int main() {
    std::puts("OBX");
    return 0;
}
