#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication Application(argc, argv);
    return 1;
}
