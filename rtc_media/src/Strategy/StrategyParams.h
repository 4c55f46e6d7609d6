/* Process-wide strategy parameters and the five SVC resolution tables. Called
 * only from strategy entry points, under the strategy lock. */
#ifndef STRATEGY_PARAMS_H
#define STRATEGY_PARAMS_H

#include "StrategyTypes.h"

/* 1 for a null record; 0 otherwise, also when the table part is refused. */
u32 StrategyParamsSetParams(tagSTRATEGY_SET_CONFIG_PARAMS *params);
/* 1 for a null record; fills it (table of params->ulTableType) and returns 0. */
u32 StrategyParamsGetParams(tagSTRATEGY_SET_CONFIG_PARAMS *params);
/* Replaces the rows of one table; refused (old rows kept) for a bad type or a
 * count above the table's capacity. */
void StrategyParamsSetSvcResolutionTable(u32 tableType, u32 rowNum,
                                         const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *rows);
/* Table 0 and its row count; null when it has no rows. */
tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *SvcStrategyGetVideoResolutionConfigTable(u16 *rowNum);
/* Rate of the row for the P-frame type; 0 and an error line for an unknown type. */
u16 SvcStrategyGetMaxOrMinDataRateByFrameType(const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *row,
                                              u32 frameType, bool max);
/* Capacity of a table's row storage; 0 for an unknown type. */
u32 StrategyParamsGetTableCapacity(u32 tableType);

#endif
