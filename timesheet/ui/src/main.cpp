// timesheet: the two-week time sheet that posts each hours cell to Kelvara.
#include <QApplication>

#include "com/activation.h"
#include "com/object.h"
#include "pictures.h"
#include "program.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program ends only where its forms say so (closing the main form among them).
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(timesheet::forms::ProgramIcon());
  kvcom::ComInit com;
  timesheet::forms::Program program;
  if (program.Start() == timesheet::StartUpOutcome::Failed) return 1;
  return QApplication::exec();
}
