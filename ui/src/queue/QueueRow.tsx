import { memo } from 'react';
import { errorLine, statusLabel, type BadgeColors, type ConversionItem } from './types';

/** What a row's buttons do; the view's store, the same object on every drawing. */
export interface RowActions {
  convertItem(item: ConversionItem): Promise<void>;
  retryItem(id: string): void;
  removeItem(id: string): void;
}

interface QueueRowProps {
  item: ConversionItem;
  badges: BadgeColors;
  showFormat: boolean;
  actions: RowActions;
}

/**
 * One queued file. Memoised: the store replaces only the items that change,
 * and every other prop stays the same object, so a status change or a progress
 * tick draws one row however long the queue is.
 */
export const QueueRow = memo(function QueueRow({ item, badges, showFormat, actions }: QueueRowProps) {
  const showProgress = item.status === 'converting' || item.status === 'completed';
  return (
    <tr>
      <td className="filename-cell" title={item.inputPath}>
        {item.fileName}
      </td>
      <td className="folder-cell" title={item.outputFolder}>
        {item.outputFolder || 'Not set'}
      </td>
      {showFormat && <td>{(item.outputFormat ?? '').toUpperCase()}</td>}
      <td>
        <span className="status-badge" style={{ backgroundColor: badges[item.status] }}>
          {statusLabel(item.status)}
        </span>
        {item.errorMessage && (
          <div className="error-message" title={item.errorMessage}>
            {errorLine(item.errorMessage)}
          </div>
        )}
      </td>
      <td>
        {showProgress ? (
          <div className="progress-container">
            <div className="progress-bar" style={{ width: `${item.progress}%` }} />
            <span className="progress-text">{item.progress}%</span>
          </div>
        ) : (
          '-'
        )}
      </td>
      <td>
        {item.status === 'pending' && (
          <button className="btn-small btn-convert" onClick={() => void actions.convertItem(item)}>
            Convert
          </button>
        )}
        {item.status === 'error' && (
          <button className="btn-small btn-retry" onClick={() => actions.retryItem(item.id)}>
            Retry
          </button>
        )}
        {item.status !== 'converting' && (
          <button className="btn-small btn-remove" onClick={() => actions.removeItem(item.id)}>
            Remove
          </button>
        )}
      </td>
    </tr>
  );
});
