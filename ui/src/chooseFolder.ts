import { openDialog } from './platform';

/** Asks for one folder; null when the user cancels or the dialog fails (logged). */
export async function chooseFolder(): Promise<string | null> {
  let answer;
  try {
    answer = await openDialog({ directory: true, multiple: false });
  } catch (error) {
    console.error('Opening the folder dialog failed:', error);
    return null;
  }
  return typeof answer === 'string' ? answer : null;
}
