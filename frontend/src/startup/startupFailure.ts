// A start-up that cannot go on says why: its text takes the place of the
// splash's status, and the program writes the same words to standard error.
import { errorText, reportStartupFailure } from '../bridge/ipc';

export interface StartupFailure {
  message: string;
  /** The store file the message is about, when the message does not name it. */
  file?: string;
}

/** Hands the failure to the program; resolves with the text to show. */
export async function announceStartupFailure(failure: StartupFailure): Promise<string> {
  let text: string;
  try {
    text = await reportStartupFailure(failure.message, failure.file);
  } catch (error) {
    console.error('The start-up failure could not be reported:', errorText(error));
    text = failure.file === undefined ? failure.message : `store file ${failure.file}: ${failure.message}`;
  }
  console.error(text);
  return text;
}
