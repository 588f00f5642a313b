// A program that needs a library of its own, found only in the folder it was built in: a copy
// anywhere else is refused by the dynamic loader, which ends it with status 127 before it runs,
// as a product tool whose library is missing. Where its library is, it runs and exits 0.
int zunaUnloadableAnswer();

int main() {
    return zunaUnloadableAnswer();
}
