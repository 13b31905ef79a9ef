// The help texts of the controls, shown by a right click on the control.
#include "Varnov30.h"

namespace Varnov30 {

// Right-click help of CBF_ButtonGo, whose commit waits gui::PreRequestDelay and then calls
// gui::GetData.
const char InfoButtonGo[] = " Starts data transfer sensor to PC.                         \n"
    " The data are shown in the displays and in the graph.                        \n"
    " Shortcut Key: F11. ";
// Help of CBF_ButtonStop; its commit does no more than set com232::poll to 0.
const char InfoButtonStop[] = " Stops data transfer from sensor to PC.                        \n"
    " Shortcut Key: F12. ";
// CBF_ButtonSend writes to a file through gui::SendParaToFile when the target is DATFILE,
// otherwise to the sensor through gui::SendPara; selectTarget sets the target.
const char InfoButtonSend[] = " All the parameters of the PC-User-Interface are transferred to the sensor or to a selectable file.                           \n"
    " The target of the parameter transfer is determined by the select button (RAM, EE, FILE).                           \n"
    " Shortcut Key: F9. ";
// CBF_ButtonGet branches the same way, to gui::ReadParaFromFile or gui::GetPara, after the
// pre-request delay.
const char InfoButtonGet[] = " Sensor or file parameters are transferred to the PC-User-Interface.                          \n"
    " The source of the parameter transfer is determined by the select button (RAM, EE, FILE).                          \n"
    " Shortcut Key: F10. ";
// Shown by CBF_ButtonGetBuff, whose commit calls gui::GetJmpBuf; InfoGraphData1 repeats this text
// and adds one line about the graph.
const char InfoButtonGetBuff[] = " When the sensor detects an edge, a search for the minimum NORM value is performed until                              \n"
    " the end of the DEAD TIME(TRIGGER=CONT) or the ACTIVE TIME(TRIGGER=EXT) and during HOLD.                              \n"
    " This minimum value is stored in a 16-value JUMP BUFFER that can be read out with                              \n"
    " the GETBUFF button. Based on these VALUES, the optimum THRESHOLD can be set.                              \n"
    " Shortcut Key: F8. ";
// Shared by CBF_EditThreshold and by CBF_DECO1 while gui::para is 1.
const char InfoEditThreshold[] = " Input field for the lower threshold.                             \n"
    " The NORM value of the two RAW signals must drop below a                             \n"
    " certain THRESHOLD during measurement to initiate a counting event.                             \n"
    " The sensor sensitivity increases with a higher TRESHOLD. ";
// Help of CBF_EditTrshMod, whose commit calls gui::ApplyTrshModRule. In DYN mode a minimum NORM of
// 80 with DELTA TRSH 20 gives a threshold of 100, at most MAX TRSH.
const char InfoEditThrsMod[] = " Input field for the threshold mode.                           \n"
    " FIX: sensor works with treshold, selecte in                           \n"
    " the EDIT-BOX TRESHOLD.                           \n"
    " DYN: sensor works with a dynamic treshold.                           \n"
    " On every edge, a new treshold is calculated                           \n"
    " with the minimum NORM value plus the value                           \n"
    " selected in the EDIT-BOX DELTA TRSH.                           \n"
    " TRESHOLD can not be higher than MAX TRSH.";
// Refers the operator to the TRSH MODE text rather than repeating it.
const char InfoEditDeltaTrsh[] = " Input field for DELTA TRSH.                             \n"
    " See edit box TRSH MODE ";
// Also shown by CBF_DECO2 while gui::para is 1. With THRESHOLD 100 and HYSTERESIS 140, a NORM
// falling to 95 counts once and must climb above 140 before the next edge counts.
const char InfoEditHysteresis[] = " Input field for the desired hysteresis.                               \n"
    " The NORM value of the two RAW signals must drop below a                               \n"
    " certain THRESHOLD during measurement to initiate a counting event.                               \n"
    " After that, the NORM value must again lie above the value HYSTERESIS                               \n"
    " to allow renewed edge detection.                               \n"
    " This is a safety feature to suppress multiple counting arround the THRESHOLD.";
// CBF_EditTrigger's commit calls gui::ApplyTriggerRule; CBF_DECO3 shows this text while gui::para
// is 1.
const char InfoEditTrigger[] = " Select the trigger mode for the sensor.                            \n"
    " EXT : An ACTIVE window is set for the sensor by IN0 and IN1.                            \n"
    " The sensor measures during its ACTIVE time and if it detects an edge, an output pulse                           \n"
    " (length is set by HOLD) is provided after the ACTIVE window is closed. (see manual)                            \n"
    " EXTSTAT: If an edge was detected during the ACTIVE time, the output pulse is set                            \n"
    " until the beginning of the next ACTIVE window, but at least the HOLD time.                            \n"
    " CONT: Measurement is performed continuously.";
// CBF_EditPmod's commit calls gui::ApplyPmodRule; CBF_DECO5 shows this text while gui::para is 1.
const char InfoEditPmod[] = " Select the operating mode of automatic power correction at the transmitter unit.                         \n"
    " STAT: Transmitter power is constantly kept at the POWER value.                         \n"
    " DYN : Transmitter power is dynamically tuned in accordance with the amount of radiation that                         \n"
    "       is diffusely reflected from the target. Sensor should not exceed the dynamic range.                         \n"
    "       (recommended mode).";
// Also shown by CBF_DECO6 while gui::para is 1.
const char InfoEditPower[] = " Select the intensity of the transmitter LED, if PMOD=FIX.                          \n"
    " 0% = no intensity,  100% = full intensity.";
// Also shown by CBF_DECO4 while gui::para is 1.
const char InfoEditHold[] = " Pulse length of output OUT0.";
// Shown by CBF_DECO1 when gui::para is not 1, in place of the threshold help.
const char InfoEditBacklim[] = " Select an intensity limit.                            \n"
    " If the intensity that arrives at the receiver unit DAT0 falls below this limit,                            \n"
    " no evaluation will be performed. ";
// Shown by CBF_DECO2 when gui::para is not 1.
const char InfoEditRegcnt[] = "This EDIT-BOX serves for setting after how many main-loop runs a dynamic                          \n"
    " laser diode correction should be performed, if PMOD=DYN. (see manual) ";
// Shown by CBF_DECO3 when gui::para is not 1.
const char InfoEditAverage[] = " Select the number of scanning values (measurement values) over which the NORM signal is averaged.";
// Shown by CBF_DECO4 when gui::para is not 1.
const char InfoEditOutmode[] = " Select how to output the output pulse at OUT0.                            \n"
    " DIRECT  : When a counting event occurs, output OUT0 changes from LOW (0V)                            \n"
    " to HIGH (+24V), until HOLD is over.                            \n"
    " INVERSE : When a counting event occurs, output OUT0 changes from HIGH (+24V)                            \n"
    " to LOW (0V), until HOLD is over. ";
// CBF_EditDeadTimeMode's commit calls gui::ApplyDeadTimeModeRule; CBF_DECO5 shows this text when
// gui::para is not 1.
const char InfoEditDeadTimeMode[] = " DEAD TIME MODE. Set the sensor dead (blind) for a certain time. (see manual)";
// Shown by CBF_DECO6 when gui::para is not 1.
const char InfoEditDeadTime[] = " Dead time of the sensor. (see manual)";
// CBF_EditConnect's commit runs ReopenPort, which opens the chosen port.
const char InfoEditConnect[] = " Select a serial COM-PORT.";
// CBF_SelectSource's commit calls gui::DispVis.
const char InfoSelectSource[] = " Select a signal to be displayed in the graph.";
// One text for all three target toggles, RAM, EE and FILE.
const char InfoSelectMEM[] = " Select the source respectively the target for the parameter transfer.";
// CBF_ParaVisible's commit stores the toggle in gui::para, which also picks the text each DECO
// callback shows.
const char InfoSwitchPara[] = " Hide or show additional parameters.";
const char InfoDispDat0[] = " Displays the RAW value of the the receiver DAT0. ";
const char InfoDispDat1[] = " Displays the RAW value of the the receiver DAT1. ";
// DAT0 100 and DAT1 100 give 25500/200, about 127, half the scale; DAT0 200 and DAT1 50 give
// 51000/250, 204.
const char InfoDispNORM[] = " Displays the NORM value calculated from DAT0 and DAT1.                         \n"
    " Formula for calculation: NORM = (DAT0*255)/(DAT0+DAT1) ";
const char InfoDispEDGE[] = " Display used for adjustment of external sensors to generate an                         \n"
    " ACTIVE window when TRIGGER=EXT is selected. (see manual) ";
// The same text as InfoDispEDGE, since both displays serve the same adjustment.
const char InfoDispWIN[] = " Display used for adjustment of external sensors to generate an                        \n"
    " ACTIVE window when TRIGGER=EXT is selected. (see manual) ";
const char InfoDispTrsh[] = " Display used to show the actual sensor treshold.";
// The same line also shows the messages written by InitVars and ReopenPort.
const char InfoStatus[] = " Displays serial interface status messages.";
// Shown by CBF_GraphRaw1.
const char InfoGraph[] = " Displays a signal selected with SOURCE.";
const char InfoGraphData1[] = " When the sensor detects an edge, a search for the minimum NORM value is performed until                           \n"
    " the end of the DEAD TIME(TRIGGER=CONT) or the ACTIVE TIME(TRIGGER=EXT) and during HOLD.                           \n"
    " This minimum value is stored in a 16-value JUMP BUFFER that can be read out with                           \n"
    " the GETBUFF button. Based on these VALUES, the optimum THRESHOLD can be set.                           \n"
    " The 16-value JUMP BUFFER is shown in this graph. ";
// If IN0 to IN0 takes 10 ms, a window open for 6 ms draws red at 60 and an edge 3 ms after IN0
// draws blue at 30.
const char InfoGraphData2[] = " If TRIGGER=ADJ EXT is selected, the sensor records the time from one positiv edge                           \n"
    " at IN0 to the next positive edge at IN0 and valuates this time to 100%.                           \n"
    " The value of 100 on the x-axis corresponds wiht 100% (time from IN0 to IN0).                           \n"
    " The red graph visualises the length of the ACTIVE window in percent of the time between IN0 and IN0.                           \n"
    " The blue graph visualises the appearance of an edge in percent of the time between IN0 and IN0.                           \n"
    " In practice, the ACTIVE window should be open approx. 60% of IN0 to IN0. The edge should lie in the                           \n"
    " middle of the active window (30%).";

// CBF_ToggleRecord's commit calls capture::ToggleRecord, so the same button starts and stops a
// recording.
const char InfoButtonRecord[] = " Records the live data in a CSV file of your choice.                          \n"
    " Every record the sensor sends while recording adds one row: time, DAT0, DAT1, NORM,                          \n"
    " EDGE, IN0, IN1, TRSH, HYSTERESIS and the EDGE and WIN percentages.                          \n"
    " Choosing an existing recording adds to it. Each row is saved as it arrives.                          \n"
    " Press again to stop recording. Start option: --record FILE ";
const char InfoDispRecord[] = " Displays the rows recorded so far and the file they are written to,                          \n"
    " or why the recording stopped (shown in red). ";
// CBF_ButtonExport's commit passes gui::jumpbuf and gui::jumpline to capture::Export.
const char InfoButtonExport[] = " Saves the graph on view as a PNG picture.                          \n"
    " The JUMP BUFFER can also be saved with its threshold as a CSV file (name ending .csv).                          \n"
    " Shortcut Key: F7. ";

// CBF_ButtonTeach calls teach::Open only while the program is not closing.
const char InfoButtonTeach[] = " Teach-in: measures for about 5 seconds while targets pass the beam (the live data,                          \n"
    " with the acquisition run for it, and the JUMP BUFFER read before and after), then shows                          \n"
    " the levels, the reserve of the present THRESHOLD and HYSTERESIS, and a proposal.                          \n"
    " Take puts the proposal into the fields; Send (F9) sends it to the sensor.                          \n"
    " Shortcut Key: F6. ";
// CBF_TeachTake's commit calls teach::Take.
const char InfoTeachTake[] = " Puts the proposal into the TRESHOLD and HYSTERESIS fields (in DYN threshold mode                          \n"
    " DELTA TRSH too) and closes the dialog. Nothing is sent: Send (F9) sends it.                          \n"
    " Dimmed while measuring, and when there is no proposal (the dialog says why).                          \n"
    " Key: Enter. ";
// Shown by CBF_TeachClose, which calls teach::Close; CBF_TeachP calls it too when the dialog
// window closes.
const char InfoTeachClose[] = " Closes the dialog; every field stays as it was. A measurement still running ends.                          \n"
    " Key: Escape. ";
// A square-root scale shows 100 records and 4 records as bars of 10 and 2, so rare values stay
// visible.
const char InfoTeachPicture[] = " How often each NORM value came in the live records measured (square-root scale):                          \n"
    " the clear beam on the right, the records under targets on the left, the shaded span                          \n"
    " from the lowest to the highest target minimum. Red lines: the threshold, green lines:                          \n"
    " the hysteresis; dashed as set now, solid as proposed. ";
const char InfoTeachState[] = " Shows that the dialog is measuring, or how long it measured and how many                          \n"
    " live records and counted events it saw. ";
// Sides of 40 %, 12 % and 30 % give a reserve of 12 %, which is low; all three at 25 % or more
// give ok.
const char InfoTeachResult[] = " The levels measured: the clear beam's NORM and DAT0, the targets' minima of NORM.                          \n"
    " The reserve of a setting is the smallest of three sides, in percent:                          \n"
    " target: how far the targets' minima lie below the threshold,                          \n"
    " clear: how far the clear beam lies above the hysteresis,                          \n"
    " intensity: how far DAT0 lies above BACKLIM.                          \n"
    " ok from 25 %, low from 10 %, none below. ";

} // namespace Varnov30
