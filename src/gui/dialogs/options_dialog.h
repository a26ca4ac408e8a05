// The options dialog "Tikora Configuration": the settings both programs read (data settings
// file), the administrator's own (program settings file), the security switch and the default
// time sheet rows. Nothing is written before OK has checked every field; Cancel writes nothing.
#pragma once

#include <string>

#include <QDialog>

#include "core/config.h"
#include "core/prompter.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTabWidget;

namespace tikora::admin {
class TDM;
}

namespace tikora::gui {

class PickList;

// The path of the default time sheet rows, shared with the web program.
std::string DefaultTimeSheetFile(const TConfig& config);

// The working-day order check: the first message that applies, or empty text when the four
// times are in order. A text that is not a time counts as midnight.
std::string WorkingDayOrderMessage(const std::string& day_start, const std::string& lunch_start,
                                   const std::string& lunch_end, const std::string& day_end);

class TfrmOptions : public QDialog {
  Q_OBJECT

 public:
  // `dm` may be null (then OK sets no timer). Runs FormCreate.
  TfrmOptions(TConfig& config, Prompter& prompter, admin::TDM* dm, QWidget* parent = nullptr);

  void RefreshOptions();
  // OK: checks, takes the values over, writes the files and closes with Accepted; returns false
  // (dialog open) when a check failed.
  bool btnOKClick();
  void btnHelpClick();
  void bnTermDefaultsClick();

  QTabWidget* Pages() const { return pages_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void BuildPages();
  QWidget* BuildGeneralPage();
  QWidget* BuildWorkingDayPage();
  QWidget* BuildBackupPage();
  QWidget* BuildDataPage();
  QWidget* BuildReportingPage();
  QWidget* BuildSynchPage();
  QWidget* BuildTermsPage();
  QWidget* BuildTimeSheetPage();
  QWidget* BuildBillingPage();
  QWidget* BuildNetworkPage();
  void chkSecureClick();
  void chkBackupClick();
  void rgRoundClick();
  void rgSynchClick();
  void NormalizeTimeEdit(QLineEdit* edit);
  void LoadTimeSheetGrid();
  void SaveTimeSheetGrid();
  std::string RoundText() const;

  TConfig& config_;
  Prompter& prompter_;
  admin::TDM* dm_;
  bool shown_once_ = false;

  QTabWidget* pages_ = nullptr;
  // General
  QCheckBox *chkOnTop_, *chkTray_, *chkLaunch_, *chkMin_, *chkSplash_, *chkAutoFill_,
      *chkIDInPullDowns_, *chkAllowManualTimeEdits_, *chkAllowDateChange_, *ckClientVis_,
      *ckJobCodeVis_, *ckItemVis_, *chkSecure_, *chkLimitToWkgrp_, *chkDataReadOnly_,
      *chkForceLogin_;
  // Working Day
  QLineEdit *edtDayStart_, *edtLunchStart_, *edtLunchEnd_, *edtDayEnd_, *edtHolHrs_;
  QComboBox* cboWeekStart_;
  // Backup
  QCheckBox* chkBackup_;
  QLineEdit *edtTimerInterval_, *edtBackupLimit_, *edtDataBackupPath_;
  // Data
  QWidget* grpDataLocations_;
  QLineEdit *dedtLocal_, *dedtNetwork_;
  QComboBox* cboCSVSep_;
  QCheckBox* chkLogTimeHistoryChanges_;
  // Reporting
  QLineEdit *edtHeading_, *edtRound_, *edtReportsPath_;
  QRadioButton *rbRoundUp_, *rbRoundDown_, *rbRoundNone_;
  QCheckBox *chkDefaultPrevWeek_, *chkAllowPrintedEdits_, *chkArchiveAfterInvoice_;
  // Synchronization
  QButtonGroup* rgSynch_;
  QLineEdit* edtSynchTime_;
  QLabel* lblSynchTime_;
  QCheckBox* chkAllowSynchEdits_;
  // Terms
  QLineEdit *edtChargeAccount_, *edtAccountCode_, *edtClient_, *edProjRank_, *edJobCodeRank_,
      *edClientRank_;
  QLabel* lblRank_;
  // Time Sheet
  QTableWidget* sgSSheet_;
  PickList *cboAccount_, *cboJobCode_, *cboClient_;
  // Billing
  QLineEdit *edtMinBill_, *edTotalUpdateInterval_;
  QCheckBox *chkAutoOut_, *chkPunchOutJob_, *chkPOClose_, *cbPunchInOnStart_, *ckForceJobCode_,
      *ckForceClient_, *ckAllowMultPunchIn_, *ckClearFieldsOnNewAcct_, *chkSimultaneousBilling_;
  // Network
  QLineEdit* edtIPAddr_;
};

}  // namespace tikora::gui
