/*
 * Builds a survey record by asking the retriever for each part in turn and copying the results
 * into one record.
 */
#include "systemsurvey/systemsurveycreator.h"

#include "systemsurvey/systemsurveyvalueretriever.h"

namespace systemsurvey
{

TSystemSurveyCreator::TSystemSurveyCreator(std::shared_ptr<TSystemSurveyValueRetriever> pRetriever)
    : m_pRetriever(std::move(pRetriever))
{
}

TSystemSurveyCreator::~TSystemSurveyCreator() = default;

TSystemSurvey TSystemSurveyCreator::createSurvey() const
{
    TSystemSurvey Survey;
    // Without a retriever the record keeps its defaults: no monitors or GPUs, empty strings and
    // zeros.
    if (!m_pRetriever)
        return Survey;
    Survey.Monitors = m_pRetriever->monitors();
    Survey.OperatingSystem = m_pRetriever->operatingSystem();
    Survey.MainMemory = m_pRetriever->mainMemory();
    Survey.Cpu = m_pRetriever->cpu();
    // The processor counts come from a query of their own and overwrite the CPU record's count
    // fields, which cpu() leaves at zero.
    const TSystemSurveyValueRetriever::TProcessorCounts Counts = m_pRetriever->logicalProcessorCounts();
    Survey.Cpu.NumaNodeCount = Counts.NumaNodes;
    Survey.Cpu.PhysicalPackageCount = Counts.Packages;
    Survey.Cpu.CoreCount = Counts.Cores;
    Survey.Cpu.LogicalProcessorCount = Counts.LogicalProcessors;
    Survey.Cpu.ClockSpeed = m_pRetriever->clockSpeed();
    Survey.Gpus = m_pRetriever->gpus();
    return Survey;
}

} // namespace systemsurvey
