#pragma once

// A wizard window run from the greeting page in a sandbox with an installed client 6:
// the program folder beside which the package lies, the form shown offscreen and the
// package's settings.ini.

#include "ClientSandbox.h"
#include "Common.Encoding.h"
#include "Sandbox.h"
#include "dlgEasySetup.h"

#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class TWizardRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        InstallClient(box);
        program = box.MakeDir(QStringLiteral("program"));
        docSrc = program + QStringLiteral("/QuorixData/Ворно-Велта/");
        docs = box.DocumentsDir() + QStringLiteral("/Ворно-Велта/");
    }

    std::unique_ptr<TfrmEasySetup> MakeForm()
    {
        TEasySetupSeams seams;
        seams.ProgramFolder = program;
        auto form = std::make_unique<TfrmEasySetup>(seams);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    static void ClickNext(TfrmEasySetup &f) { QTest::mouseClick(f.lblNext, Qt::LeftButton); }

    void Settings(const QString &text)
    {
        // As the maker writes it: UTF-16 with a byte-order mark.
        box.WriteFile(program + QStringLiteral("/settings.ini"),
                      EncodeText(text, TTextEncoding::Utf16LE, true));
    }

    TSandbox box;
    // program: the wizard's own folder; docSrc: the package's document tree beside it;
    // docs: where the client keeps its documents.
    QString program, docSrc, docs;
};
