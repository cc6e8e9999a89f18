#include "core/Exception.h"

#include <cstdio>

int main() {
    try {
        std::puts("Kazmir Engine 1.5");
    } catch (KAZ::Exception e) {
        e.show();
    }
    return 0;
}
